#pragma once
// The one error type of the program. An error carries its text, the error it wraps (when it was
// made by wrapping) and tags: typed values that callers look for anywhere down the chain, so that a
// coded container error or a client error with its HTTP status stays recognisable however often
// it was wrapped with context.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace zaklad {

class Chyba {
 public:
  Chyba() = default;
  explicit Chyba(std::string text) : text_(std::move(text)) {}

  const std::string& Text() const { return text_; }
  // The wrapped error, or nullptr.
  const Chyba* Pricina() const { return pricina_.get(); }

  // Attaches a tag. A later tag of the same type on the same error replaces the earlier one.
  template <class T>
  Chyba& Oznac(T znacka) & {
    pridaj(std::type_index(typeid(T)), std::make_shared<const T>(std::move(znacka)));
    return *this;
  }
  template <class T>
  Chyba&& Oznac(T znacka) && {
    pridaj(std::type_index(typeid(T)), std::make_shared<const T>(std::move(znacka)));
    return std::move(*this);
  }

  // The first tag of type T on this error or, failing that, down the chain of causes.
  template <class T>
  const T* Najdi() const {
    for (const Chyba* c = this; c != nullptr; c = c->pricina_.get()) {
      for (const auto& z : c->znacky_) {
        if (z.typ == std::type_index(typeid(T))) return static_cast<const T*>(z.hodnota.get());
      }
    }
    return nullptr;
  }
  template <class T>
  bool Je() const {
    return Najdi<T>() != nullptr;
  }

  // A new error with the given text that wraps this one. The text normally embeds this error's
  // text (the "%w" of a message); use Obalf for that.
  Chyba Obal(std::string text) const {
    Chyba c(std::move(text));
    c.pricina_ = std::make_shared<const Chyba>(*this);
    return c;
  }

 private:
  struct Znacka {
    std::type_index typ;
    std::shared_ptr<const void> hodnota;
  };
  void pridaj(std::type_index typ, std::shared_ptr<const void> hodnota) {
    for (auto& z : znacky_) {
      if (z.typ == typ) {
        z.hodnota = std::move(hodnota);
        return;
      }
    }
    znacky_.push_back(Znacka{typ, std::move(hodnota)});
  }

  std::string text_;
  std::shared_ptr<const Chyba> pricina_;
  std::vector<Znacka> znacky_;
};

template <class T>
using Vysledok = std::expected<T, Chyba>;

inline std::unexpected<Chyba> Zlyhanie(Chyba c) { return std::unexpected<Chyba>(std::move(c)); }

// Passing an error up. ZV_SKUS(v) evaluates the result `v` and, when it failed, returns its error
// from the enclosing function (which returns some Vysledok). ZV_PRIRAD(ciel, v) does the same and
// otherwise moves the value into `ciel`, a declaration or a variable:
//   ZV_PRIRAD(auto db, otvorNaZapis(cesta));
//   ZV_SKUS(p.Vykonaj());
#define ZV_SPOJ_(a, b) a##b
#define ZV_SPOJ(a, b) ZV_SPOJ_(a, b)
#define ZV_SKUS(vyraz)                                                        \
  do {                                                                        \
    if (auto&& zv_vysledok_ = (vyraz); !zv_vysledok_) {                       \
      return ::zaklad::Zlyhanie(std::move(zv_vysledok_.error()));             \
    }                                                                         \
  } while (0)
#define ZV_PRIRAD(ciel, vyraz) ZV_PRIRAD_(ciel, vyraz, ZV_SPOJ(zv_vysledok_, __LINE__))
#define ZV_PRIRAD_(ciel, vyraz, v)                                           \
  auto v = (vyraz);                                                          \
  if (!v) return ::zaklad::Zlyhanie(std::move(v.error()));                   \
  ciel = std::move(*v)

// A new error whose text is formatted with {fmt}.
template <class... A>
Chyba Chybaf(fmt::format_string<A...> f, A&&... a) {
  return Chyba(fmt::format(f, std::forward<A>(a)...));
}

// Wraps `pricina`: the new text is formatted with {fmt}; pass `pricina` itself among the
// arguments where its text belongs (a Chyba formats as its text).
template <class... A>
Chyba Obalf(const Chyba& pricina, fmt::format_string<A...> f, A&&... a) {
  return pricina.Obal(fmt::format(f, std::forward<A>(a)...));
}

// Tag: an error of the operating system, with its errno value.
struct ChybaSystemu {
  int kod = 0;
};

// Tag: the operation was cancelled or its deadline passed (see kontext.h).
struct Zrusenie {
  bool terminUplynul = false;
};

// The text the system gives for an errno value, in lower case as Go prints it
// ("no such file or directory").
std::string TextErrno(int kod);

// An OS error in the form "<op> <path>: <reason>", tagged with ChybaSystemu.
Chyba ChybaCesty(std::string_view op, std::string_view cesta, int kod);

// An OS error "<text>: <reason>" (or just the reason when text is empty), tagged with ChybaSystemu.
Chyba ChybaOS(std::string_view text, int kod);

// True when the error (or one of its causes) is an OS "access denied" (EACCES or EPERM).
bool JePristupOdmietnuty(const Chyba& c);

}  // namespace zaklad

template <>
struct fmt::formatter<zaklad::Chyba> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const zaklad::Chyba& c, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(c.Text(), ctx);
  }
};
