/*
 * Runs a private X server for tests and acts as a client on it. The Xvfb object forks the server,
 * learns its display number through a pipe and stops it in its destructor, so it has to outlive
 * the clients connected to it. XKlient finds windows by polling the children of the root, and the
 * window id found there is what the title, position, pixel, key, click and close calls take.
 * Windows may vanish between two calls, so a query that fails gives an empty or zero answer
 * instead of ending the test.
 */
#include "spolocne/displej.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

namespace spolocne {

namespace {

using Hodiny = std::chrono::steady_clock;

// A window that vanished between listing and asking is no failure of the test; Xlib's default
// handler would end the process.
int ticho(Display*, XErrorEvent*) { return 0; }

}  // namespace

Xvfb::Xvfb() {
  int p[2];
  // Close-on-exec keeps the original pipe ends out of the server's process image; just the copy
  // made on descriptor 3 is meant to survive the exec.
  if (::pipe2(p, O_CLOEXEC) != 0) {
    chyba_ = "pipe";
    return;
  }
  const pid_t rodic = ::getpid();
  pid_ = ::fork();
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no death signal would come. A
    // changed parent id reveals that case and the child leaves at once.
    if (::getppid() != rodic) ::_exit(127);
    ::dup2(p[1], 3);  // without O_CLOEXEC
    // The server's own messages would otherwise mix with the output of the test.
    const int nic = ::open("/dev/null", O_RDWR);
    ::dup2(nic, 0);
    ::dup2(nic, 1);
    ::dup2(nic, 2);
    ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(p[1]);
  // Xvfb writes the display number and a newline once it accepts clients.
  std::string cislo;
  const auto termin = Hodiny::now() + 20s;
  while (Hodiny::now() < termin) {
    pollfd f{p[0], POLLIN, 0};
    // Waiting in slices of 100 ms lets the loop look at the deadline again even when the server
    // stays silent.
    if (::poll(&f, 1, 100) <= 0) continue;
    char c;
    // End of file arrives here when the child exits early, for example because Xvfb is not
    // installed. It can be seen because the parent has closed its own write end; with that end
    // open, the loop would run for the full 20 seconds.
    if (::read(p[0], &c, 1) != 1) break;
    if (c == '\n') {
      // Set once the newline is in, so a number cut off halfway does not count as a display. The
      // bytes "99\n" give ":99".
      displej_ = ":" + cislo;
      break;
    }
    cislo += c;
  }
  ::close(p[0]);
  // A failed fork, a failed exec, an early exit and the timeout all end here, since each leaves
  // displej_ empty.
  if (displej_.empty()) chyba_ = "Xvfb sa nespustil (chýba balík xvfb?)";
}

Xvfb::~Xvfb() {
  // With pid_ still -1 after a failed pipe or fork, kill would signal every process the user may
  // signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Waiting reaps the child, so no zombie is left and the server is gone when the destructor
  // returns.
  int stav;
  ::waitpid(pid_, &stav, 0);
}

XKlient::XKlient(const std::string& displej) {
  // Xlib keeps one error handler for the whole process, so this also changes it for other
  // connections the test holds.
  XSetErrorHandler(ticho);
  // Null when the display cannot be opened. The other methods use d_ without asking, so test the
  // object as a bool first.
  d_ = XOpenDisplay(displej.c_str());
}

XKlient::~XKlient() {
  if (d_ != nullptr) XCloseDisplay(d_);
}

std::string XKlient::Titulok(unsigned long okno) {
  Atom meno = XInternAtom(d_, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d_, "UTF8_STRING", False);
  Atom typ;
  int format;
  unsigned long pocet, zvysok;
  unsigned char* data = nullptr;
  std::string t;
  // The length counts 32-bit units, so up to 256 KiB of title is read. A missing property still
  // returns Success, but with null data, which gives "".
  if (XGetWindowProperty(d_, okno, meno, 0, 1 << 16, False, utf8, &typ, &format, &pocet, &zvysok,
                         &data) == Success &&
      data != nullptr) {
    t.assign(reinterpret_cast<char*>(data), pocet);
  }
  if (data != nullptr) XFree(data);
  return t;
}

std::vector<std::pair<unsigned long, std::string>> XKlient::Okna() {
  std::vector<std::pair<unsigned long, std::string>> okna;
  Window koren, rodic, *deti = nullptr;
  unsigned int n = 0;
  // Only direct children of the root are listed. That is enough on a bare Xvfb, where no window
  // manager puts frames around top-level windows.
  if (XQueryTree(d_, DefaultRootWindow(d_), &koren, &rodic, &deti, &n) == 0) return okna;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    // Skips windows that vanished after the listing and those not shown.
    if (XGetWindowAttributes(d_, deti[i], &a) == 0 || a.map_state != IsViewable) continue;
    okna.emplace_back(deti[i], Titulok(deti[i]));
  }
  if (deti != nullptr) XFree(deti);
  return okna;
}

std::optional<unsigned long> XKlient::CakajNaOkno(const std::string& titulok,
                                                  std::chrono::milliseconds limit, bool predpona) {
  const auto termin = Hodiny::now() + limit;
  // The body runs before the deadline is looked at, so even a limit of zero gets one look.
  // XQueryTree lists from the bottom of the stack up, so among equal titles the lowest window
  // wins.
  do {
    for (const auto& [okno, t] : Okna()) {
      if (predpona ? t.starts_with(titulok) : t == titulok) return okno;
    }
    std::this_thread::sleep_for(20ms);
  } while (Hodiny::now() < termin);
  return std::nullopt;
}

std::string XKlient::CakajNaTitulok(unsigned long okno, const std::string& titulok,
                                    std::chrono::milliseconds limit) {
  const auto termin = Hodiny::now() + limit;
  std::string t = Titulok(okno);
  while (t != titulok && Hodiny::now() < termin) {
    std::this_thread::sleep_for(20ms);
    t = Titulok(okno);
  }
  // On timeout this is the title that did not match, so a failed comparison in the test shows what
  // the window really had.
  return t;
}

std::vector<int> XKlient::Poloha(unsigned long okno) {
  XWindowAttributes a;
  if (XGetWindowAttributes(d_, okno, &a) == 0) return {};
  int x = 0, y = 0;
  Window dieta;
  // The attributes give x and y relative to the parent; translating the window's own origin (0, 0)
  // yields its place on the root. The width and height leave out the border.
  XTranslateCoordinates(d_, okno, DefaultRootWindow(d_), 0, 0, &x, &y, &dieta);
  return {x, y, a.width, a.height};
}

std::size_t XKlient::PocetFarieb(unsigned long okno) {
  XWindowAttributes a;
  if (XGetWindowAttributes(d_, okno, &a) == 0) return 0;
  // The server refuses this for a window that is not viewable or reaches past the screen. The
  // result is then null and the count 0, while a window painted in a single colour counts 1.
  XImage* obraz = XGetImage(d_, okno, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (obraz == nullptr) return 0;
  std::unordered_set<unsigned long> farby;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) farby.insert(XGetPixel(obraz, x, y));
  }
  XDestroyImage(obraz);
  return farby.size();
}

void XKlient::Zatvor(unsigned long okno) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = okno;
  e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the event goes to the client that created the window. The call does
  // not wait: whether and when the window closes is up to that client.
  XSendEvent(d_, okno, False, NoEventMask, &e);
  XFlush(d_);
}

void XKlient::Stlac(unsigned long okno, const std::string& klaves) {
  // The server handles one connection's requests in order, so the focus has moved before the key
  // arrives.
  XSetInputFocus(d_, okno, RevertToPointerRoot, CurrentTime);
  // A keysym is reduced to a physical key and no modifier is held, so "A" presses the same key as
  // "a".
  const KeyCode k = XKeysymToKeycode(d_, XStringToKeysym(klaves.c_str()));
  XTestFakeKeyEvent(d_, k, True, 0);
  XTestFakeKeyEvent(d_, k, False, 0);
  XFlush(d_);
}

void XKlient::Klikni(unsigned long okno, int x, int y) {
  const auto p = Poloha(okno);
  if (p.empty()) return;
  // The pointer moves in root coordinates: with the window at (100, 50), a click at (10, 20) lands
  // on (110, 70). Whatever window is on top there receives it.
  XTestFakeMotionEvent(d_, DefaultScreen(d_), p[0] + x, p[1] + y, 0);
  XTestFakeButtonEvent(d_, 1, True, 0);
  XTestFakeButtonEvent(d_, 1, False, 0);
  XFlush(d_);
}

std::string XKlient::Vyber() {
  // The selection's owner delivers the text as a property on a window of the asker, so a tiny one,
  // which is not mapped, is created for this call.
  Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
  Atom utf8 = XInternAtom(d_, "UTF8_STRING", False);
  Atom ciel = XInternAtom(d_, "ZV_VYBER", False);
  XConvertSelection(d_, XA_PRIMARY, utf8, ciel, w, CurrentTime);
  XFlush(d_);
  std::string text;
  const auto termin = Hodiny::now() + 5s;
  bool hotovo = false;
  while (!hotovo && Hodiny::now() < termin) {
    // Events already read into Xlib's queue do not wake poll, so the queue is emptied before
    // waiting on the socket.
    while (!hotovo && XPending(d_) > 0) {
      XEvent e;
      XNextEvent(d_, &e);
      // Other events are dropped, including a late answer to an earlier call, which names a
      // different window.
      if (e.type != SelectionNotify || e.xselection.requestor != w) continue;
      hotovo = true;
      // None means that there is no owner or that it could not convert to UTF-8; the text stays
      // empty.
      if (e.xselection.property == None) break;
      Atom typ;
      int format;
      unsigned long pocet, zvysok;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d_, w, ciel, 0, 1 << 20, True, AnyPropertyType, &typ, &format,
                             &pocet, &zvysok, &data) == Success &&
          data != nullptr) {
        text.assign(reinterpret_cast<char*>(data), pocet);
      }
      if (data != nullptr) XFree(data);
    }
    if (!hotovo) {
      pollfd f{ConnectionNumber(d_), POLLIN, 0};
      ::poll(&f, 1, 50);
    }
  }
  XDestroyWindow(d_, w);
  XFlush(d_);
  return text;
}

}  // namespace spolocne
