#include "zaklad/kontext.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace zaklad {

struct Kontext::Stav {
  bool zrusitelny = true;
  std::shared_ptr<Stav> rodic;  // keeps the parent while the child is registered with it
  std::uint64_t idURodica = 0;
  std::optional<Hodiny::time_point> termin;

  std::mutex mu;
  std::condition_variable cv;
  std::optional<Chyba> koniec;
  // Set with koniec, after it: whoever only asks whether the token has ended needs no lock.
  std::atomic<bool> skoncil{false};
  std::uint64_t dalsieId = 1;
  // A callback: f, or fn on what drz keeps alive.
  struct Volanie {
    std::uint64_t id = 0;
    std::function<void()> f;
    void (*fn)(void*) = nullptr;
    std::shared_ptr<void> drz;
    void operator()() const {
      if (fn != nullptr) {
        fn(drz.get());
      } else {
        f();
      }
    }
  };
  // By id, which only grows: a new one goes to the end. A vector, since a token mostly has
  // none or one or two and they come and go once per request.
  using Volania = std::vector<Volanie>;
  Volania priKonci;
  void odoberPriKonci(std::uint64_t id) {
    auto it = std::lower_bound(priKonci.begin(), priKonci.end(), id,
                               [](const Volanie& v, std::uint64_t i) { return v.id < i; });
    if (it != priKonci.end() && it->id == id) priKonci.erase(it);
  }
  // Set once, before the token is shared, when it is handed to the timer: tokens without a
  // deadline of their own never touch the timer's lock.
  bool maCasovac = false;
  bool vCasovaci = false;  // guarded by the timer's lock
  std::multimap<Hodiny::time_point, std::weak_ptr<Stav>>::iterator polozkaCasovaca;

  ~Stav();
  void skonci(const Chyba& chyba);
};

namespace {

Chyba zrusene() { return Chyba("context canceled").Oznac(Zrusenie{false}); }
Chyba terminUplynul() { return Chyba("context deadline exceeded").Oznac(Zrusenie{true}); }

// One thread ends every token whose deadline has come. It is never destroyed: tokens may end
// while the program is shutting down.
class Casovac {
 public:
  using Mapa = std::multimap<Kontext::Hodiny::time_point, std::weak_ptr<Kontext::Stav>>;

  static Casovac& Jeden() {
    static Casovac* c = new Casovac();
    return *c;
  }

  void Pridaj(const std::shared_ptr<Kontext::Stav>& s, Kontext::Hodiny::time_point t) {
    std::lock_guard<std::mutex> z(mu_);
    s->polozkaCasovaca = polozky_.emplace(t, s);
    s->vCasovaci = true;
    if (!bezi_) {
      bezi_ = true;
      std::thread([this] { slucka(); }).detach();
    }
    cv_.notify_all();
  }

  void Odober(Kontext::Stav& s) {
    std::lock_guard<std::mutex> z(mu_);
    if (s.vCasovaci) {
      polozky_.erase(s.polozkaCasovaca);
      s.vCasovaci = false;
    }
  }

 private:
  void slucka() {
    std::unique_lock<std::mutex> z(mu_);
    for (;;) {
      if (polozky_.empty()) {
        cv_.wait(z);
        continue;
      }
      auto t = polozky_.begin()->first;
      if (Kontext::Hodiny::now() < t) {
        cv_.wait_until(z, t);
        continue;
      }
      std::vector<std::shared_ptr<Kontext::Stav>> hotove;
      auto teraz = Kontext::Hodiny::now();
      while (!polozky_.empty() && polozky_.begin()->first <= teraz) {
        if (auto s = polozky_.begin()->second.lock()) {
          s->vCasovaci = false;
          hotove.push_back(std::move(s));
        } else {
          // The token is being destroyed; its destructor waits for this lock and then finds
          // itself no longer registered.
          polozky_.begin()->second.reset();
        }
        polozky_.erase(polozky_.begin());
      }
      z.unlock();
      for (auto& s : hotove) s->skonci(terminUplynul());
      hotove.clear();
      z.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  Mapa polozky_;
  bool bezi_ = false;
};

}  // namespace

Kontext::Stav::~Stav() {
  if (maCasovac) Casovac::Jeden().Odober(*this);
  if (rodic && idURodica != 0) {
    std::lock_guard<std::mutex> z(rodic->mu);
    rodic->odoberPriKonci(idURodica);
  }
}

void Kontext::Stav::skonci(const Chyba& chyba) {
  Volania volania;
  {
    std::lock_guard<std::mutex> z(mu);
    if (koniec) return;
    koniec = chyba;
    skoncil.store(true, std::memory_order_release);
    volania.swap(priKonci);
    cv.notify_all();
  }
  if (maCasovac) Casovac::Jeden().Odober(*this);
  for (auto& v : volania) v();
}

Kontext Kontext::Pozadie() {
  // Every background token is alike (it never ends, nothing hangs on it), so each thread hands
  // out its own: copies made on different processors then share no counter.
  thread_local std::shared_ptr<Stav> s = [] {
    auto p = std::make_shared<Stav>();
    p->zrusitelny = false;
    return p;
  }();
  return Kontext(s);
}

namespace {

// Registers the child with its parent so that the parent's end ends the child too.
void pripoj(const std::shared_ptr<Kontext::Stav>& dieta, const std::shared_ptr<Kontext::Stav>& rodic) {
  if (!rodic->zrusitelny) return;
  std::weak_ptr<Kontext::Stav> slabe = dieta;
  std::optional<Chyba> uzSkoncil;
  {
    std::lock_guard<std::mutex> z(rodic->mu);
    if (rodic->koniec) {
      uzSkoncil = rodic->koniec;
    } else {
      std::uint64_t id = rodic->dalsieId++;
      std::weak_ptr<Kontext::Stav> slabyRodic = rodic;
      rodic->priKonci.push_back({id, [slabe, slabyRodic] {
        auto d = slabe.lock();
        auto r = slabyRodic.lock();
        if (!d || !r) return;
        std::optional<Chyba> ch;
        {
          std::lock_guard<std::mutex> z2(r->mu);
          ch = r->koniec;
        }
        if (ch) d->skonci(*ch);
      }, nullptr, nullptr});
      dieta->rodic = rodic;
      dieta->idURodica = id;
    }
  }
  if (uzSkoncil) dieta->skonci(*uzSkoncil);
}

}  // namespace

Kontext Kontext::SoZrusenim(const Kontext& rodic) {
  auto s = std::make_shared<Stav>();
  s->termin = rodic.s_->termin;
  pripoj(s, rodic.s_);
  return Kontext(s);
}

Kontext Kontext::STerminom(const Kontext& rodic, Hodiny::time_point termin) {
  auto s = std::make_shared<Stav>();
  s->termin = termin;
  if (rodic.s_->termin && *rodic.s_->termin < termin) {
    // The parent ends first anyway, and with its own error.
    s->termin = rodic.s_->termin;
    pripoj(s, rodic.s_);
    return Kontext(s);
  }
  const bool buduci = Hodiny::now() < termin;
  s->maCasovac = buduci;  // before the parent can reach the token
  pripoj(s, rodic.s_);
  if (!buduci) {
    s->skonci(terminUplynul());
  } else {
    {
      std::lock_guard<std::mutex> z(s->mu);
      if (s->koniec) return Kontext(s);
    }
    // Should the parent end it just now, the timer's entry only waits for the deadline and
    // then finds the token ended.
    Casovac::Jeden().Pridaj(s, termin);
  }
  return Kontext(s);
}

void Kontext::Zrus() const {
  if (!s_->zrusitelny) return;
  s_->skonci(zrusene());
}

bool Kontext::ZrusAleboPonechaj(long kopie) const {
  if (!s_->zrusitelny) return false;
  // No one else holds the token, so no one can take a copy of it now either. What may still
  // reach it is its parent's end, through the registration with the parent: that ends it, as
  // it would end a new token.
  if (s_.use_count() == kopie && !s_->maCasovac) {
    std::lock_guard<std::mutex> z(s_->mu);
    if (!s_->koniec && s_->priKonci.empty()) return true;
  }
  Zrus();
  return false;
}

std::optional<Chyba> Kontext::Koniec() const {
  if (!s_->skoncil.load(std::memory_order_acquire)) return std::nullopt;
  std::lock_guard<std::mutex> z(s_->mu);
  return s_->koniec;
}

bool Kontext::Skoncil() const { return s_->skoncil.load(std::memory_order_acquire); }

bool Kontext::Cakaj(Hodiny::duration d) const {
  std::unique_lock<std::mutex> z(s_->mu);
  return s_->cv.wait_for(z, d, [&] { return s_->koniec.has_value(); });
}

std::optional<Kontext::Hodiny::time_point> Kontext::Termin() const { return s_->termin; }

namespace {

// Registers v with the token s (or runs it at once when s has ended); v's id.
std::uint64_t zaregistruj(Kontext::Stav& s, Kontext::Stav::Volanie v) {
  std::unique_lock<std::mutex> z(s.mu);
  v.id = s.dalsieId++;
  if (s.koniec) {
    z.unlock();
    v();
    return v.id;
  }
  const std::uint64_t id = v.id;
  if (s.zrusitelny) s.priKonci.push_back(std::move(v));
  return id;
}

}  // namespace

std::uint64_t Kontext::PriKonci(std::function<void()> f) const { return zaregistruj(*s_, {0, std::move(f), nullptr, nullptr}); }

std::uint64_t Kontext::PriKonci(void (*f)(void*), std::shared_ptr<void> drz) const {
  return zaregistruj(*s_, {0, {}, f, std::move(drz)});
}

void Kontext::ZrusPriKonci(std::uint64_t id) const {
  std::lock_guard<std::mutex> z(s_->mu);
  s_->odoberPriKonci(id);
}

}  // namespace zaklad
