#pragma once
// Viewer applications on disk: which files are application containers, what they say about
// themselves (edition, version, build variant) and which of several is the best one.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace viewsrv {

// One application container found on disk.
struct Aplikacia {
  std::string Cesta;    // full path
  std::string Edicia;   // edition identifier, possibly empty
  std::string Cislo;    // version number, empty unless valid
  std::string Variant;  // build variant ("dev"), possibly empty
};

// True when the file name, lower-cased, matches "zorvan3d_*.zvc", "zu_rezero.zvc" or
// "viewer-*.zvc".
bool menoKandidata(std::string_view meno);

// Examines one container. nullopt when it cannot be opened or holds no "index.html"; broken
// "_build.json" / "zostava.json" payloads only leave their fields empty.
std::optional<Aplikacia> RozpoznajAplikaciu(const std::string& cesta);

// A version "A.B.C": three decimal numbers without leading zeros, not negative, B in 1..53.
// nullopt when the text is no such version (white space around it is allowed).
std::optional<std::array<std::int64_t, 3>> ParsujCislo(std::string_view text);
// Positive when a is newer, negative when b is, 0 when equal or both invalid; a valid version is
// newer than an invalid one.
std::int64_t PorovnajCisla(std::string_view a, std::string_view b);

// Older edition identifiers mapped to the current ones ("plny" -> "full", "klient" -> "pro",
// "zaklad" -> "viewer"); others unchanged.
std::string StareIdEdicie(std::string_view id);
// "full" 3, "pro" 2, "viewer" 1, anything else 0.
int rankEdicie(std::string_view edicia);

// True when a ranks before b: newer version, then the "dev" variant, then the higher edition,
// then the smaller file name.
bool lepsia(const Aplikacia& a, const Aplikacia& b);

// The application containers of the folders, best first; among equals the earlier folder and
// the earlier listing order win. Never fails: unreadable folders and files are skipped.
std::vector<Aplikacia> NajdiAplikacie(const std::vector<std::string>& priecinky);

// The path of the best application beside the executable or in DalsieAdresare; "" when none.
std::string najdiViewerVedla(const std::string& exeDir);

// Content with a leading UTF-8 byte-order mark removed (only when it is longer than the mark's
// first two bytes).
std::string_view bezBOM(std::string_view obsah);

}  // namespace viewsrv
