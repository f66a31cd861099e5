// The bridge's HTTP interface: the adapter list, the counters, the event stream and the call of
// one operation.
#include <chrono>
#include <string>

#include "cadmost/sluzba.h"
#include "http/odpovede.h"
#include "pluginy/straz.h"
#include "zaklad/json.h"

namespace cadmost {

namespace {

using Hodiny = std::chrono::steady_clock;

// The most body bytes an operation call may carry.
constexpr std::size_t kMaxTelo = 1 << 20;

// A JSON reply whose text is built already (it carries raw JSON passed on from a plug-in); the
// same header fields as http::Json.
void jsonText(http::Odpoved& o, int status, const std::string& text) {
  auto& h = o.Hlavicky();
  h.Nastav("Content-Type", "application/json; charset=utf-8");
  h.Nastav("Cache-Control", "no-cache");
  o.ZapisHlavicku(status);
  (void)o.Zapis(text);
}

// {"ok": false, "chyba": c}
std::string neuspech(const protokol::Chyba& c) {
  return "{\"ok\":false,\"chyba\":" + c.Koduj() + "}";
}

// Writes one frame and sends it at once; false when the connection is gone.
bool posli(http::Odpoved& o, std::string_view ramec) {
  return o.Zapis(ramec).has_value() && o.Vyprazdni().has_value();
}

}  // namespace

void Sluzba::ServeHTTP(http::Odpoved& o, const http::Poziadavka& r, std::string_view zvysok) {
  if (!pluginy::Straz(o, r, "CAD most")) return;
  o.Hlavicky().Nastav("Cache-Control", "no-cache");
  if (r.metoda == "GET" && zvysok == "adapters") {
    http::Json(o, 200, Json(Info()));
  } else if (r.metoda == "GET" && zvysok == "stav") {
    http::Json(o, 200, Json(Stav()));
  } else if (r.metoda == "GET" && zvysok == "udalosti") {
    udalosti(o, r);
  } else if (r.metoda == "POST" && zvysok == "op") {
    operacia(o, r);
  } else {
    http::JsonChyba(o, 404, "neznámy cad endpoint: " + r.metoda + " …/cad/" + std::string(zvysok));
  }
}

void Sluzba::operacia(http::Odpoved& o, const http::Poziadavka& r) {
  if (!r.hlavicky.Hodnota("Content-Type").starts_with("application/json")) {
    http::JsonChyba(o, 415, "POST /cad/op čaká application/json");
    return;
  }
  auto telo = r.CitajTelo(kMaxTelo);
  if (!telo) {
    http::JsonChyba(o, 400, "telo sa nedá prečítať alebo je nad 1 MB");
    return;
  }
  std::string adapter, op;
  bool dobre = false;
  if (auto j = zaklad::DekodujJson(*telo); j && (j->is_object() || j->is_null())) {
    auto a = zaklad::PoleText(*j, "adapter");
    auto p = zaklad::PoleText(*j, "op");
    if (a && p) {
      adapter = a->value_or("");
      op = p->value_or("");
      dobre = !adapter.empty() && !op.empty();
    }
  }
  if (!dobre) {
    jsonText(o, 400, neuspech(protokol::NovaChyba(protokol::kZleArgumenty,
                                                  "čakám JSON {adapter, op, args}")));
    return;
  }
  auto v = Zavolaj(adapter, op, protokol::SurovyClen(*telo, "args"));
  if (!v) {
    jsonText(o, v.error().Kod == protokol::kZleArgumenty ? 400 : 200, neuspech(v.error()));
    return;
  }
  jsonText(o, 200, "{\"ok\":true,\"vysledok\":" + (v->empty() ? std::string("{}") : *v) + "}");
}

// The event stream. Every response writer of the HTTP server sends on demand (Vyprazdni), so a
// stream always can be served.
void Sluzba::udalosti(http::Odpoved& o, const http::Poziadavka& r) {
  auto& h = o.Hlavicky();
  h.Nastav("Content-Type", "text/event-stream; charset=utf-8");
  h.Nastav("Connection", "keep-alive");
  h.Nastav("X-Accel-Buffering", "no");
  o.ZapisHlavicku(200);

  std::shared_ptr<Jadro> j = j_;
  auto k = std::make_shared<Klient>();
  {
    std::lock_guard<std::mutex> z(j->mu);
    j->klienti.insert(k);
  }
  // The connection's end (the peer gone, the server closed) wakes the stream at once.
  const std::uint64_t odber = r.kontext.PriKonci([j, k] {
    std::lock_guard<std::mutex> z(j->mu);
    k->koniec = true;
    k->cv.notify_one();
  });
  struct Odchod {
    const http::Poziadavka& r;
    std::uint64_t odber;
    std::shared_ptr<Jadro> j;
    std::shared_ptr<Klient> k;
    ~Odchod() {
      r.kontext.ZrusPriKonci(odber);
      std::lock_guard<std::mutex> z(j->mu);
      j->klienti.erase(k);
      if (j->klienti.empty()) j->bezKlientov.notify_all();
    }
  } odchod{r, odber, j, k};

  Zapni();
  if (!posli(o, Ramec("snimka", zaklad::KodujJson(Json(Info()))))) return;

  const auto perioda = KeepAlive;
  auto tik = Hodiny::now() + perioda;
  std::unique_lock<std::mutex> z(j->mu);
  while (true) {
    while (!k->koniec && !j->stop && k->rad.empty() && Hodiny::now() < tik) {
      k->cv.wait_until(z, tik);
    }
    if (k->koniec || j->stop) return;
    std::deque<std::string> ramce;
    ramce.swap(k->rad);
    const bool keepAlive = Hodiny::now() >= tik;
    z.unlock();
    for (const auto& ramec : ramce) {
      if (!posli(o, ramec)) return;
    }
    if (keepAlive) {
      if (!posli(o, kKeepAlive)) return;
      tik = Hodiny::now() + perioda;
    }
    z.lock();
  }
}

}  // namespace cadmost
