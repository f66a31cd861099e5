#pragma once
// The desktop window with an embedded browser.
#include <functional>
#include <memory>
#include <string>

#include "zaklad/chyba.h"

namespace platforma {

struct MoznostiOkna {
  std::string titulok;
  int sirka = 1400;
  int vyska = 900;
  bool ladenie = false;  // the embedded browser's context menus and developer tools
  // Whether an address that a page asks to open in a new window (a link with a target,
  // window.open) may go to the system browser; without it such requests are ignored. The
  // window itself never leaves for that address.
  std::function<bool(const std::string&)> povolenyWeb;
};

// A top-level window, centred on the primary screen, with an embedded browser. It is created,
// driven and destroyed on one thread; only Posli may be called from other threads.
class Okno {
 public:
  virtual ~Okno() = default;

  // Creates the window. Fails when no window can be made (no window support in this build, no
  // display, or the embedded browser cannot be created); the caller then uses the browser.
  static zaklad::Vysledok<std::unique_ptr<Okno>> Vytvor(const MoznostiOkna& m);

  virtual void Naviguj(const std::string& url) = 0;
  // Runs the window's message loop on the calling thread until the window is closed.
  virtual void Spusti() = 0;
  // Queues a function to run on the window's thread; callable from any thread.
  virtual void Posli(std::function<void()> f) = 0;
  // Changes the title; on the window's thread only.
  virtual void NastavTitulok(const std::string& titulok) = 0;
  // Closes the window; safe after the loop has ended and more than once.
  virtual void Znic() = 0;
};

}  // namespace platforma
