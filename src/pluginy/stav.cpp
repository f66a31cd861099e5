/*
 * Builds the API's JSON by copying record fields into ordered objects key by key, since insertion
 * order is the output order. The manifest and the settings are encoded to text first and come back
 * as values through ZTextu. Events take one of two ways: Json parses the payload into the tree,
 * while KodujUdalost splices its text into the finished string. Both start from bezDat, so their
 * other keys agree.
 */
#include "pluginy/stav.h"

namespace pluginy {

using zaklad::ordered_json;

ordered_json ZTextu(std::string_view text) {
  // The false turns exceptions off: bad or empty text gives a discarded value, which leaves here
  // as null.
  auto j = ordered_json::parse(text, nullptr, false);
  return j.is_discarded() ? ordered_json(nullptr) : j;
}

ordered_json Json(const Stav& s) {
  ordered_json o = ordered_json::object();
  o["id"] = s.ID;
  o["druh"] = s.Druh;
  o["nazov"] = s.Nazov;
  o["zapnuty"] = s.Zapnuty;
  o["stav"] = s.Stav;
  if (!s.Subor.empty()) o["subor"] = s.Subor;
  if (s.Port != 0) o["port"] = s.Port;
  if (!s.Od.empty()) o["od"] = s.Od;
  if (s.Restarty != 0) o["restarty"] = s.Restarty;
  if (!s.Chyba.empty()) o["chyba"] = s.Chyba;
  o["manifest"] = ZTextu(s.Manifest.Koduj());
  // Effective settings keep the ascending key order of a map.
  o["konfiguracia"] = s.Konfiguracia.is_object() ? ZTextu(zaklad::KodujJson(s.Konfiguracia))
                                                  : ordered_json::object();
  return o;
}

ordered_json Json(const InfoPlugin& i) {
  ordered_json o = ordered_json::object();
  o["id"] = i.ID;
  o["druh"] = i.Druh;
  o["nazov"] = i.Nazov;
  o["stav"] = i.Stav;
  o["zapnuty"] = i.Zapnuty;
  return o;
}

ordered_json Json(const Zoznam& z) {
  ordered_json o = ordered_json::object();
  ordered_json protokol = ordered_json::object();
  for (const auto& [druh, verzia] : z.Protokol) protokol[druh] = verzia;
  o["protokol"] = std::move(protokol);
  ordered_json pluginy = ordered_json::array();
  for (const auto& s : z.Pluginy) pluginy.push_back(Json(s));
  o["pluginy"] = std::move(pluginy);
  return o;
}

ordered_json Json(const OdpovedAkcie& a) {
  ordered_json o = ordered_json::object();
  o["ok"] = a.OK;
  if (a.Plugin) o["plugin"] = Json(*a.Plugin);
  if (a.Chyba) o["chyba"] = ZTextu(a.Chyba->Koduj());
  return o;
}

namespace {

ordered_json bezDat(const Udalost& u) {
  ordered_json o = ordered_json::object();
  o["typ"] = u.Typ;
  o["plugin"] = u.Plugin;
  o["druh"] = u.Druh;
  if (!u.Stav.empty()) o["stav"] = u.Stav;
  if (!u.Subor.empty()) o["subor"] = u.Subor;
  if (!u.Udalost.empty()) o["udalost"] = u.Udalost;
  return o;
}

}  // namespace

ordered_json Json(const Udalost& u) {
  ordered_json o = bezDat(u);
  if (!u.Data.empty()) o["data"] = ZTextu(u.Data);
  return o;
}

std::string KodujUdalost(const Udalost& u) {
  // bezDat writes three keys whatever the event holds, so the object is never empty and the comma
  // added below is valid.
  std::string text = zaklad::KodujJson(bezDat(u));
  if (u.Data.empty()) return text;
  auto data = protokol::Kompaktne(u.Data);
  // Reopens the object by dropping its closing brace: ,"druh":"cad"} with the payload { "x": 1 }
  // ends as ,"druh":"cad","data":{"x":1}}. A payload that is no JSON becomes null.
  text.pop_back();
  text += ",\"data\":";
  text += data ? *data : std::string("null");
  text += '}';
  return text;
}

}  // namespace pluginy
