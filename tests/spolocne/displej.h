#pragma once
// A virtual X display for tests that open the program's window, and an X client that looks at
// it the way a user would: finds windows by title, closes them as a window manager does, looks
// at their pixels, presses keys and reads the selected text.
//
//   spolocne::Xvfb x;                                   // ASSERT_TRUE(x) << x.Chyba();
//   e2e::Program z({...}, {{"DISPLAY", x.Displej()}});    // or a window of the test itself
//   spolocne::XKlient k(x.Displej());
//   auto okno = k.CakajNaOkno("Zorvan3D Demo 26.42.1 — Ukazka");
//   EXPECT_EQ(k.Titulok(*okno), ...);  k.Zatvor(*okno);
//
// Only in builds with the window: link `zv_displej` (there when its target exists).
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

struct _XDisplay;

namespace spolocne {

using namespace std::chrono_literals;

// Xvfb on a display number it picks itself (-displayfd), 1600 × 1000 pixels, 24-bit colour,
// no TCP; ended when the object goes out of scope.
class Xvfb {
 public:
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  explicit operator bool() const { return !displej_.empty(); }
  const std::string& Displej() const { return displej_; }  // ":N"
  const std::string& Chyba() const { return chyba_; }

 private:
  pid_t pid_ = -1;
  std::string displej_;
  std::string chyba_;
};

class XKlient {
 public:
  explicit XKlient(const std::string& displej);
  ~XKlient();
  XKlient(const XKlient&) = delete;
  XKlient& operator=(const XKlient&) = delete;
  explicit operator bool() const { return d_ != nullptr; }

  // A shown top-level window whose title matches exactly (or, with `predpona`, begins so),
  // waited for up to `limit`.
  std::optional<unsigned long> CakajNaOkno(const std::string& titulok,
                                           std::chrono::milliseconds limit = 30s,
                                           bool predpona = false);
  // The shown top-level windows with their titles.
  std::vector<std::pair<unsigned long, std::string>> Okna();
  std::string Titulok(unsigned long okno);
  // Waits until the window's title is `titulok`; the last title seen.
  std::string CakajNaTitulok(unsigned long okno, const std::string& titulok,
                             std::chrono::milliseconds limit = 20s);
  // Size and position on the screen, as {x, y, width, height}.
  std::vector<int> Poloha(unsigned long okno);
  // The number of distinct colours in the window's pixels.
  std::size_t PocetFarieb(unsigned long okno);
  // Asks the window to close, as a window manager does when the user clicks its close button.
  void Zatvor(unsigned long okno);
  // Gives the window the keyboard focus and presses and releases a key (an X keysym name,
  // "Tab", "Escape", "Return").
  void Stlac(unsigned long okno, const std::string& klaves);
  // Clicks the first mouse button at a point of the window.
  void Klikni(unsigned long okno, int x, int y);
  // The text of the primary selection (what is selected on the screen); "" when none.
  std::string Vyber();

 private:
  _XDisplay* d_ = nullptr;
};

}  // namespace spolocne
