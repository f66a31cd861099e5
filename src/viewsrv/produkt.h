#pragma once
// The consent and link endpoints of the program's own pages, and the pieces they share with
// the welcome endpoints: the same-origin test, the JSON body test and reading one small JSON
// object, and the "no-store" JSON reply.
#include <cstddef>
#include <optional>
#include <string_view>

#include "http/server.h"
#include "viewsrv/rodina.h"
#include "viewsrv/server.h"
#include "zaklad/json.h"

namespace viewsrv {

// Same origin: the Origin header is absent, or after a leading "http://" and then a leading
// "https://" are removed (in any letter case) it equals the request's Host (letter case
// ignored). "null" never does.
bool tenIstyPovod(const http::Poziadavka& p);

// The Content-Type parses as a media type and that type is "application/json".
bool jsonTelo(const http::Poziadavka& p);

// One JSON object from the first `limit` bytes of the body (whatever follows it is not read);
// JSON null counts as an empty object. Anything else fails.
Vysledok<zaklad::json> citajObjekt(const http::Poziadavka& p, std::size_t limit);

// Content-Type "application/json; charset=utf-8", Cache-Control "no-store", the status, the
// compact JSON text and a line break.
void JsonBezUlozenia(http::Odpoved& o, int status, const zaklad::json& hodnota);
void JsonBezUlozenia(http::Odpoved& o, int status, const zaklad::ordered_json& hodnota);

// Whether an address may be opened in the system browser: a page of this program (http or
// https on the request's own host and port) or an https page of a product host or one of its
// subdomains. Addresses with user information never.
bool povolenyWeb(std::string_view adresa, std::string_view host, const Produkt* prod);

// "nastavenia/telemetria": the telemetry consent, read with GET/HEAD, set with PUT.
void servirujSuhlas(http::Odpoved& o, const http::Poziadavka& p, const Produkt* prod);
// "externe": POST {"url"} opens an allowed address in the system browser.
void otvorExterne(http::Odpoved& o, const http::Poziadavka& p, const Produkt* prod);

// The route family of the consent ("nastavenia/telemetria") and link ("externe") rows: sees
// only the product links and settings.
class OdkazyProduktu : public Rodina {
 public:
  explicit OdkazyProduktu(const std::optional<Produkt>& prod) : prod_(prod) {}
  void Obsluz(http::Odpoved& o, const http::Poziadavka& r, const std::string& cesta) override;

 private:
  const std::optional<Produkt>& prod_;
};

}  // namespace viewsrv
