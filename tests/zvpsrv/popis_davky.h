#pragma once
// A decoded batch in a text that names everything the batch runs with: two decoders that give
// the same text give the same batch. Shared by the tests and the fuzz target.
#include <charconv>
#include <string>
#include <variant>

#include "zaklad/citovanie.h"
#include "zaklad/json.h"
#include "zvpsrv/dekoder.h"
#include "zvpsrv/zapis.h"

namespace zvpsrv::test {

inline std::string popisUdaja(const Udaj& u) {
  struct V {
    std::string operator()(std::monostate) const { return "null"; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(double d) const {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      return "n:" + std::string(buf, r.ptr);
    }
    std::string operator()(std::string_view t) const { return "s:" + zaklad::Q(t); }
    std::string operator()(const Odkaz& o) const {
      return std::string(o.jeText ? "ref:" : "ref~:") + zaklad::Q(o.meno);
    }
    std::string operator()(const SkladanyText& t) const {
      if (!t.zoznam) return "text:nie-zoznam";
      std::string o = "text:[";
      for (const auto& c : t.casti) {
        if (const auto* s = std::get_if<std::string_view>(&c)) o += (*this)(*s);
        if (const auto* r = std::get_if<Odkaz>(&c)) o += (*this)(*r);
        if (std::holds_alternative<ZlaCast>(c)) o += "zla";
        o += ",";
      }
      return o + "]";
    }
    std::string operator()(const Nezviazatelna& n) const { return "x:" + n.typ; }
    std::string operator()(const Geometria& g) const {
      if (!g.bajty) return "geom-chyba:" + g.bajty.error().Text();
      return "geom:" + zaklad::Q(*g.bajty);
    }
  };
  return std::visit(V{}, u);
}

inline std::string popis(const PoziadavkaZapis& z) {
  std::string o = "name=" + zaklad::Q(z.Name) + "\n";
  for (const Op& op : z.Ops) {
    o += zaklad::Q(op.Op) + " " + zaklad::Q(op.Tabulka) + " id=" +
         (op.ID ? std::to_string(*op.ID) : "-") + " idref=" + zaklad::Q(op.IDRef) +
         " ref=" + zaklad::Q(op.Ref) + " {";
    const ZoznamUdajov u = op.Data.empty() ? op.Udaje : udajeZJson(op.Data);
    for (const auto& [k, v] : u) o += zaklad::Q(k) + "=" + popisUdaja(v) + " ";
    o += "}\n";
  }
  return o;
}

// The batch, or the refusal, as each of the two decoders reads the body: the one of request
// bodies (simdjson) and zaklad's JSON decoder followed by DekodujPoziadavkuZapis.
inline std::string cezTelo(const std::string& telo) {
  auto z = DekodujTeloZapisu(telo);
  return z ? popis(*z) : "CHYBA " + z.error().Text();
}
inline std::string cezJson(const std::string& telo) {
  auto j = zaklad::DekodujPrvuHodnotu(telo);
  if (!j) return "CHYBA " + j.error().Text();
  auto z = DekodujPoziadavkuZapis(std::move(*j));
  return z ? popis(*z) : "CHYBA " + z.error().Text();
}

}  // namespace zvpsrv::test
