#include "zorvan3d/volby.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "zaklad/citovanie.h"
#include "zaklad/text.h"

namespace zorvan3d {

namespace {

struct Volba {
  std::string_view meno;
  std::string_view druh;  // "" for a switch
  std::string_view pomoc;
  std::variant<std::int64_t Volby::*, bool Volby::*, std::string Volby::*> pole;
};

// In the order the usage lists them.
const Volba kVolby[] = {
    {"port", "číslo", "port (0 = uložený v nastavenia.json; prvý beh 8471/8472/8473, potom voľný)",
     &Volby::port},
    {"lan", "", "počúvať aj na sieti (default len localhost)", &Volby::lan},
    {"prehliadac", "", "otvoriť v systémovom prehliadači namiesto okna", &Volby::prehliadac},
    {"server", "", "len server, bez okna (URL na stdout)", &Volby::server},
    {"data", "text", "adresár so zákazkovými .zvc (default: vedľa exe)", &Volby::data},
    {"len-citanie", "", "len na čítanie — zápis do projektového .zvp odmietne (zvp/write → 405)",
     &Volby::lenCitanie},
    {"zapis", "", "zastaraný — zápis je predvolený, prepínač sa ignoruje", &Volby::zapis},
};

const Volba* najdiVolbu(std::string_view meno) {
  for (const auto& v : kVolby) {
    if (v.meno == meno) return &v;
  }
  return nullptr;
}

// A switch's value: 1, 0, t, f, T, F, true, false, TRUE, FALSE, True, False.
std::optional<bool> prepinac(std::string_view s) {
  for (std::string_view a : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (s == a) return true;
  }
  for (std::string_view n : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (s == n) return false;
  }
  return std::nullopt;
}

// Underscores in an integer literal separate digits: each one stands between two digits, or
// between a base prefix and a digit ("4_1425", "0x_ff"; not "_1", "1_", "1__2").
bool podciarknikySedia(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  auto male = [](char c) { return static_cast<char>(c | 0x20); };
  char videne = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  std::size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (male(s[1]) == 'b' || male(s[1]) == 'o' || male(s[1]) == 'x')) {
    i = 2;
    videne = '0';
    hex = male(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && male(c) >= 'a' && male(c) <= 'f')) {
      videne = '0';
    } else if (c == '_') {
      if (videne != '0') return false;
      videne = '_';
    } else {
      if (videne == '_') return false;
      videne = '!';
    }
  }
  return videne != '_';
}

// An integer with an optional sign, an optional base prefix (0x hexadecimal, 0o or a leading
// 0 octal, 0b binary) and underscores between digits. The error is the reason in words.
std::variant<std::int64_t, std::string_view> celeCislo(std::string_view povodny) {
  constexpr std::string_view kZle = "nie je to celé číslo";
  std::string bezPodciarknikov;
  std::string_view s = povodny;
  if (s.find('_') != std::string_view::npos) {
    if (!podciarknikySedia(s)) return kZle;
    for (char c : s) {
      if (c != '_') bezPodciarknikov += c;
    }
    s = bezPodciarknikov;
  }
  bool zaporne = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    zaporne = s[0] == '-';
    s.remove_prefix(1);
  }
  int sustava = 10;
  if (s.size() > 1 && s[0] == '0') {
    char p = s[1];
    if (p == 'x' || p == 'X') {
      sustava = 16, s.remove_prefix(2);
    } else if (p == 'o' || p == 'O') {
      sustava = 8, s.remove_prefix(2);
    } else if (p == 'b' || p == 'B') {
      sustava = 2, s.remove_prefix(2);
    } else {
      sustava = 8, s.remove_prefix(1);
    }
  }
  if (s.empty() || s[0] == '+' || s[0] == '-') return kZle;
  // The sign goes back in front of the digits that follow the base prefix.
  auto x = zaklad::CeleCislo((zaporne ? "-" : "") + std::string(s), sustava);
  if (!x) return x.error() == zaklad::ChybaCisla::Rozsah ? std::string_view("mimo rozsahu") : kZle;
  return *x;
}

}  // namespace

VysledokVolieb ParsujVolby(std::span<const std::string> argumenty) {
  VysledokVolieb r;
  auto chyba = [&r](std::string problem) {
    r.stav = VysledokVolieb::Stav::Chyba;
    r.problem = std::move(problem);
    return r;
  };
  std::size_t i = 0;
  while (i < argumenty.size()) {
    std::string_view a = argumenty[i];
    if (a.size() < 2 || a[0] != '-') break;  // a file argument ("-" alone is one too)
    if (a == "--") {
      ++i;
      break;
    }
    ++i;
    std::string_view meno = a.substr(a[1] == '-' ? 2 : 1);
    if (meno.empty() || meno[0] == '-' || meno[0] == '=') {
      return chyba(fmt::format("zlý zápis voľby: {}", a));
    }
    std::optional<std::string_view> hodnota;
    if (auto rovna = meno.find('='); rovna != std::string_view::npos) {
      hodnota = meno.substr(rovna + 1);
      meno = meno.substr(0, rovna);
    }
    const Volba* v = najdiVolbu(meno);
    if (v == nullptr) {
      if (meno == "h" || meno == "help") {
        r.stav = VysledokVolieb::Stav::Pomoc;
        return r;
      }
      return chyba(fmt::format("neznáma voľba: -{}", meno));
    }
    if (auto* b = std::get_if<bool Volby::*>(&v->pole)) {
      // A switch takes its value only after "=": "-lan false" is the switch and a file argument.
      if (!hodnota) {
        r.volby.*(*b) = true;
        continue;
      }
      auto x = prepinac(*hodnota);
      if (!x) {
        return chyba(fmt::format("neplatná hodnota {} prepínača -{}: čaká sa true alebo false",
                                 zaklad::Q(*hodnota), meno));
      }
      r.volby.*(*b) = *x;
      continue;
    }
    if (!hodnota) {
      if (i >= argumenty.size()) return chyba(fmt::format("voľba potrebuje hodnotu: -{}", meno));
      hodnota = argumenty[i++];
    }
    if (auto* n = std::get_if<std::int64_t Volby::*>(&v->pole)) {
      auto x = celeCislo(*hodnota);
      if (auto* dovod = std::get_if<std::string_view>(&x)) {
        return chyba(
            fmt::format("neplatná hodnota {} voľby -{}: {}", zaklad::Q(*hodnota), meno, *dovod));
      }
      r.volby.*(*n) = std::get<std::int64_t>(x);
    } else {
      r.volby.*std::get<std::string Volby::*>(v->pole) = std::string(*hodnota);
    }
  }
  r.volby.subory.assign(argumenty.begin() + static_cast<std::ptrdiff_t>(i), argumenty.end());
  return r;
}

std::string TextPouzitia() {
  std::string t = "Použitie: zorvan3d [voľby] [zákazka.zvc ...]\n";
  for (const auto& v : kVolby) {
    t += fmt::format("  -{}{}{}\n        {}\n", v.meno, v.druh.empty() ? "" : " ", v.druh, v.pomoc);
  }
  t += "  -h, -help\n        vypíše tento návod\n";
  t += "Voľba sa píše s jednou alebo dvoma pomlčkami (-port 9000, --port=9000); prepínač aj ako "
       "-lan=false.\n";
  t += "-version ako prvý argument vypíše verziu programu.\n";
  return t;
}

}  // namespace zorvan3d
