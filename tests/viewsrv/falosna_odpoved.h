#pragma once
// An in-memory response writer and request builder for calling handlers directly.
#include <algorithm>
#include <string>
#include <utility>

#include "http/server.h"

namespace viewsrv::test {

class FalosnaOdpoved : public http::Odpoved {
 public:
  http::Hlavicky& Hlavicky() override { return hlavicky_; }
  void ZapisHlavicku(int status) override {
    if (status_ == 0) status_ = status;
  }
  zaklad::Vysledok<void> Zapis(std::string_view data) override {
    ZapisHlavicku(200);
    telo += data;
    return {};
  }
  zaklad::Vysledok<void> Vyprazdni() override { return {}; }
  zaklad::Vysledok<http::Spojenie> Prevezmi() override {
    return zaklad::Zlyhanie(zaklad::Chyba("not supported"));
  }
  int Status() const override { return status_; }

  std::string Hodnota(std::string_view meno) const { return hlavicky_.Hodnota(meno); }
  std::string telo;

 private:
  http::Hlavicky hlavicky_;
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

// A request for the path with the given method and extra header fields.
inline http::Poziadavka Ziadost(std::string metoda, std::string cesta,
                                std::initializer_list<std::pair<std::string, std::string>> h = {}) {
  http::Poziadavka p;
  p.metoda = std::move(metoda);
  p.ciel = cesta;
  p.surovaCesta = cesta;
  p.cesta = std::move(cesta);
  for (const auto& [k, v] : h) p.hlavicky.Pridaj(k, v);
  return p;
}

}  // namespace viewsrv::test
