#pragma once
// Cancellation tokens: the role a request context plays. A token is cancelled by its owner, by
// its deadline passing, or by its parent ending. Its error text is "context canceled" or
// "context deadline exceeded", tagged Zrusenie.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "zaklad/chyba.h"

namespace zaklad {

class Kontext {
 public:
  using Hodiny = std::chrono::steady_clock;

  // A token that never ends by itself.
  static Kontext Pozadie();
  // A child that ends with its parent or when Zrus is called.
  static Kontext SoZrusenim(const Kontext& rodic);
  // A child that also ends at the deadline (the earlier of its own and its parent's).
  static Kontext STerminom(const Kontext& rodic, Hodiny::time_point termin);
  static Kontext SCasovymLimitom(const Kontext& rodic, Hodiny::duration limit) {
    return STerminom(rodic, Hodiny::now() + limit);
  }

  // Ends the token and all its children with "context canceled" (no effect once ended).
  void Zrus() const;
  // For an owner that hands out one token after another (a connection's requests): ends the
  // token as Zrus does, unless its end could never be seen, because nothing but the owner's
  // `kopie` copies (this one among them) holds it and nothing waits for it (no callback, no
  // child, no deadline of its own). Such a token is left live and true is returned: the owner
  // may hand it out again instead of making a new one.
  bool ZrusAleboPonechaj(long kopie) const;
  // The error once the token has ended; std::nullopt while it is live.
  std::optional<Chyba> Koniec() const;
  bool Skoncil() const;
  // Waits until the token ends or the duration passes; true when it ended.
  bool Cakaj(Hodiny::duration d) const;
  std::optional<Hodiny::time_point> Termin() const;
  // Runs f once when the token ends (at once when it has ended); the returned id removes it.
  std::uint64_t PriKonci(std::function<void()> f) const;
  // The same for f(drz.get()), without a copy of f on the heap: for what registers once per
  // request.
  std::uint64_t PriKonci(void (*f)(void*), std::shared_ptr<void> drz) const;
  void ZrusPriKonci(std::uint64_t id) const;

  struct Stav;

 private:
  explicit Kontext(std::shared_ptr<Stav> s) : s_(std::move(s)) {}
  std::shared_ptr<Stav> s_;
};

}  // namespace zaklad
