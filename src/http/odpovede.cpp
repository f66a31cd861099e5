#include "http/odpovede.h"

#include <string>

namespace http {

void Zamietni(Odpoved& o, std::string_view text, int status) {
  auto& h = o.Hlavicky();
  // A length the handler may have set for the body it meant to send no longer holds.
  h.Zmaz("Content-Length");
  h.Nastav("Content-Type", "text/plain; charset=utf-8");
  h.Nastav("X-Content-Type-Options", "nosniff");
  o.ZapisHlavicku(status);
  std::string telo(text);
  telo += '\n';
  (void)o.Zapis(telo);
}

namespace {

void json(Odpoved& o, int status, const std::string& text) {
  auto& h = o.Hlavicky();
  h.Nastav("Content-Type", "application/json; charset=utf-8");
  h.Nastav("Cache-Control", "no-cache");
  o.ZapisHlavicku(status);
  (void)o.Zapis(text);
}

}  // namespace

void Json(Odpoved& o, int status, const zaklad::json& hodnota) {
  json(o, status, zaklad::KodujJson(hodnota));
}

void Json(Odpoved& o, int status, const zaklad::ordered_json& hodnota) {
  json(o, status, zaklad::KodujJson(hodnota));
}

void JsonChyba(Odpoved& o, int status, std::string_view sprava) {
  Json(o, status, zaklad::json{{"error", sprava}});
}

}  // namespace http
