#pragma once
// Write batches: an ordered list of insert, update and delete operations on the writable
// tables, run in one transaction, all or nothing. Operations may name the key of a row inserted
// earlier in the same batch by a client-chosen name ({"$ref": name}).
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <sqlite3.h>

#include "zaklad/chyba.h"
#include "zaklad/json.h"
#include "zvpsrv/databaza.h"

namespace zvpsrv {

// A reference form of the data: {"$ref": V}.
struct Odkaz {
  std::string meno;    // V when it is a text, else V in its text form (textHodnoty)
  bool jeText = true;  // false: V is no text, so no insert can have registered it
};
// A "$text" part that is neither a text nor {"$ref": …}; the parts after it do not matter.
struct ZlaCast {};
using CastTextu = std::variant<std::string_view, Odkaz, ZlaCast>;
// {"$text": [...]}.
struct SkladanyText {
  bool zoznam = true;  // false: the value is no list
  std::vector<CastTextu> casti;
};
// A JSON object or list that is no reference form. It is passed on like any value, and binding
// it fails the statement (as a database would refuse it).
struct Nezviazatelna {
  std::string typ;
};
// The value of the column "geom", encoded as it was read (or the refusal it gave).
struct Geometria {
  zaklad::Vysledok<std::string> bajty;
};
// One value of an operation's data as a batch needs it: a JSON scalar, a reference form, a
// geometry, or a value that cannot be bound. Texts are views into the request they came from.
using Udaj = std::variant<std::monostate, bool, double, std::string_view, Odkaz, SkladanyText,
                          Nezviazatelna, Geometria>;
// Column name → value, sorted by name, each name once.
using ZoznamUdajov = std::vector<std::pair<std::string, Udaj>>;

// The data of a decoded JSON object in that form; its texts point into `data`.
ZoznamUdajov udajeZJson(const zaklad::json& data);

// One operation of a batch.
struct Op {
  std::string Op;                 // "insert", "update" or "delete"
  std::string Tabulka;            // the table
  std::optional<std::int64_t> ID; // key of the row to update or delete
  std::string IDRef;              // {"$ref": name} in place of the key; "" when none
  std::string Ref;                // name under which an insert registers its new key; "" = none
  // Column → value: `Data` as a JSON object, or (when `Data` is empty) `Udaje` as the batch
  // decoder reads a request body.
  zaklad::json Data = zaklad::json::object();
  ZoznamUdajov Udaje;
};

// Decodes one operation object. The object is consumed: its `data` is moved, not copied, so a
// batch of large Base64 values is not held twice. Refusals here count as a body that is not
// valid JSON.
zaklad::Vysledok<Op> DekodujOp(zaklad::json&& objekt);

// What the operations of a batch read from a request body point into: the body itself and the
// texts that had escapes.
struct TextyDavky {
  std::string telo;
  std::deque<std::string> vlastne;
};

// One batch: the sidecar's file name and its operations.
struct PoziadavkaZapis {
  std::string Name;
  std::vector<Op> Ops;
  std::shared_ptr<const TextyDavky> texty;  // set by DekodujTeloZapisu (dekoder.h)
};
// Decodes {"name": ..., "ops": [...]} (member names matched regardless of letter case); the
// value is consumed as DekodujOp consumes it.
zaklad::Vysledok<PoziadavkaZapis> DekodujPoziadavkuZapis(zaklad::json&& hodnota);

// The reference table of a running batch: `ref` name → key of the row inserted under it.
using Odkazy = std::map<std::string, std::int64_t>;

// Raw bytes to be bound as a BLOB.
struct Bajty {
  std::string data;
};
// A value bound to a statement: NULL, INTEGER, REAL, TEXT (owned, or a view into the request),
// BLOB, or one that cannot be bound.
using Hodnota = std::variant<std::monostate, std::int64_t, double, std::string, Bajty,
                             Nezviazatelna, std::string_view>;

// A table's columns and its single-column primary key.
struct StlpceTabulky {
  std::set<std::string> stlpce;
  std::string kluc;
};
zaklad::Vysledok<StlpceTabulky> stlpce(sqlite3* db, const std::string& tabulka);

// What a running batch keeps between its operations: its reference table, each table's columns
// (looked up once) and each statement (prepared once per statement text, run again for every
// operation that needs it). Lives inside the batch's transaction; the operations of a batch
// change rows and views, never a table's columns.
class Davka {
 public:
  explicit Davka(sqlite3* db) : db_(db) {}

  sqlite3* db() const { return db_; }
  Odkazy& odkazy() { return odkazy_; }

  // The table's columns, from PRAGMA table_info on first use.
  zaklad::Vysledok<const StlpceTabulky*> Stlpce(const std::string& tabulka);
  // Binds the values (text and bytes without a copy: they outlive the step) and runs the
  // statement of `sql`, preparing it on first use.
  zaklad::Vysledok<void> Spusti(const std::string& sql, const std::vector<Hodnota>& hodnoty);

 private:
  sqlite3* db_;
  Odkazy odkazy_;
  std::map<std::string, StlpceTabulky, std::less<>> stlpce_;
  std::map<std::string, Prikaz, std::less<>> prikazy_;
};

// Runs one operation inside the batch's transaction; an insert gives its new key.
zaklad::Vysledok<std::optional<std::int64_t>> vykonaj(Davka& davka, const Op& op);

// The column names (sorted by byte value) and their values, checked against the table's own
// columns and converted (geometry, Base64 columns, references).
struct StlpceAHodnoty {
  std::vector<std::string> mena;
  std::vector<Hodnota> hodnoty;
};
zaklad::Vysledok<StlpceAHodnoty> hodnoty(const std::string& tabulka, const StlpceTabulky& s,
                                         const ZoznamUdajov& data, const Odkazy& odkazy);
// The same for data given as a JSON object; texts in the result are copies.
zaklad::Vysledok<StlpceAHodnoty> hodnoty(const std::string& tabulka, const StlpceTabulky& s,
                                         const zaklad::json& data, const Odkazy& odkazy);

// A data value with its references resolved: {"$ref": name} becomes that key, {"$text": [...]}
// the text of its parts; anything else comes back as it is.
zaklad::Vysledok<Hodnota> rozriesOdkaz(const Udaj& v, const Odkazy& odkazy);
zaklad::Vysledok<Hodnota> rozriesOdkaz(const zaklad::json& v, const Odkazy& odkazy);

// Decodes a Base64 column value: only the standard alphabet with its closing "=" signs. One pass
// checks the alphabet and decodes; the refusals name the first character outside the alphabet,
// else the byte where the decoding fails.
zaklad::Vysledok<Bajty> dekodujBase64(std::string_view text);

// Opens an existing sidecar for a change and brings it up to the script's schema (its own
// committed transaction); "zvp neexistuje: <meno>" (404) when there is no such file.
zaklad::Vysledok<Databaza> otvorNaUpravu(const std::string& cesta, const std::string& meno);

// Deletes one row with the cascades and unlinking of the write policy.
zaklad::Vysledok<void> zmaz(Davka& davka, const std::string& tabulka, const std::string& kluc,
                            std::int64_t id);

}  // namespace zvpsrv
