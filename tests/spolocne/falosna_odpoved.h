#pragma once
// An in-memory response writer and a request builder, for calling handlers directly.
//
//   auto p = spolocne::Ziadost("GET", "/info", {{"Range", "bytes=0-1"}});
//   spolocne::FalosnaOdpoved o;
//   handler(o, p);
//   EXPECT_EQ(o.Status(), 206);
//   EXPECT_EQ(o.Hodnota("Content-Type"), "application/json");
//   EXPECT_EQ(o.telo, "...");
//
// Like the server's writer it fixes the status at the first ZapisHlavicku (or write), keeps the
// header fields as they were then (Odoslane), and cannot hand over a connection or send from a
// file descriptor (the default answers of http::Odpoved). Header-only: a test folder needs the
// http module's headers, nothing else.
#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "http/odpoved.h"
#include "http/poziadavka.h"

namespace spolocne {

class FalosnaOdpoved : public http::Odpoved {
 public:
  http::Hlavicky& Hlavicky() override { return hlavicky_; }
  void ZapisHlavicku(int status) override {
    if (status_ != 0) return;
    status_ = status;
    odoslane_ = hlavicky_;
  }
  zaklad::Vysledok<void> Zapis(std::string_view data) override {
    ZapisHlavicku(200);
    telo += data;
    return {};
  }
  zaklad::Vysledok<void> Vyprazdni() override {
    ZapisHlavicku(200);
    vyprazdnene++;
    return {};
  }
  void Priepustne() override { priepustne = true; }
  int Status() const override { return status_; }

  // A header field as the handler left it.
  std::string Hodnota(std::string_view meno) const { return hlavicky_.Hodnota(meno); }
  // The fields as they were when the status was written.
  const http::Hlavicky& Odoslane() const { return odoslane_; }

  std::string telo;
  int vyprazdnene = 0;     // calls of Vyprazdni
  bool priepustne = false;  // Priepustne was called

 private:
  http::Hlavicky hlavicky_;
  http::Hlavicky odoslane_;
  int status_ = 0;
};

// A request body of fixed bytes.
class Telo : public http::ZdrojTela {
 public:
  explicit Telo(std::string s) : s_(std::move(s)) {}
  zaklad::Vysledok<std::size_t> Citaj(char* buf, std::size_t n) override {
    n = std::min(n, s_.size() - poz_);
    std::copy_n(s_.data() + poz_, n, buf);
    poz_ += n;
    return n;
  }

 private:
  std::string s_;
  std::size_t poz_ = 0;
};

// A request for the path with the given method and extra header fields, addressed to
// "127.0.0.1" as a browser on this machine would address it.
inline http::Poziadavka Ziadost(std::string metoda, std::string cesta,
                                std::initializer_list<std::pair<std::string, std::string>> h = {}) {
  http::Poziadavka p;
  p.metoda = std::move(metoda);
  p.ciel = cesta;
  p.surovaCesta = cesta;
  p.cesta = std::move(cesta);
  p.host = "127.0.0.1";
  for (const auto& [k, v] : h) p.hlavicky.Pridaj(k, v);
  if (p.hlavicky.Ma("Host")) p.host = p.hlavicky.Hodnota("Host");
  return p;
}

}  // namespace spolocne
