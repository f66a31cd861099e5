#include "platforma/okno.h"

#if ZV_OKNO
#include <algorithm>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platforma/displej.h"
#include "platforma/prehliadac.h"
#endif

namespace platforma {

#if ZV_OKNO

namespace {

// A GTK top-level window holding a WebKitGTK view. The toolkit is single-threaded: everything
// but Posli runs on the thread that created the window.
class OknoGtk final : public Okno {
 public:
  explicit OknoGtk(const MoznostiOkna& m) : povolenyWeb_(m.povolenyWeb) {}
  ~OknoGtk() override { Znic(); }
  OknoGtk(const OknoGtk&) = delete;
  OknoGtk& operator=(const OknoGtk&) = delete;

  // Builds the window and its view; false leaves nothing behind (the destructor takes what
  // was made).
  bool postav(const MoznostiOkna& m) {
    okno_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (okno_ == nullptr) return false;
    g_signal_connect(okno_, "destroy", G_CALLBACK(priZniceni), this);
    NastavTitulok(m.titulok);
    gtk_window_set_default_size(GTK_WINDOW(okno_), m.sirka, m.vyska);
    vycentruj(m.sirka, m.vyska);

    web_ = webkit_web_view_new();
    if (web_ == nullptr) return false;
    WebKitSettings* s = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(web_));
    webkit_settings_set_enable_developer_extras(s, m.ladenie ? TRUE : FALSE);
    if (!m.ladenie) g_signal_connect(web_, "context-menu", G_CALLBACK(bezMenu), nullptr);
    g_signal_connect(web_, "create", G_CALLBACK(noveOkno), this);
    gtk_container_add(GTK_CONTAINER(okno_), web_);
    gtk_widget_show_all(okno_);
    return true;
  }

  void Naviguj(const std::string& url) override {
    if (web_ != nullptr) webkit_web_view_load_uri(WEBKIT_WEB_VIEW(web_), url.c_str());
  }

  void Spusti() override {
    if (okno_ != nullptr) gtk_main();
  }

  void Posli(std::function<void()> f) override {
    // The default main context takes sources from any thread; what is still queued when the
    // program ends is never run.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(f)),
        [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  void NastavTitulok(const std::string& titulok) override {
    if (okno_ == nullptr) return;
    gchar* t = g_utf8_make_valid(titulok.data(), static_cast<gssize>(titulok.size()));
    gtk_window_set_title(GTK_WINDOW(okno_), t);
    g_free(t);
  }

  void Znic() override {
    if (okno_ != nullptr) gtk_widget_destroy(okno_);  // priZniceni clears the pointers
    // Let the view finish its teardown (it ends its web and network processes).
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  }

 private:
  void vycentruj(int sirka, int vyska) {
    GdkDisplay* d = gdk_display_get_default();
    GdkMonitor* mon = d != nullptr ? gdk_display_get_primary_monitor(d) : nullptr;
    if (mon == nullptr && d != nullptr) mon = gdk_display_get_monitor(d, 0);
    if (mon == nullptr) {
      gtk_window_set_position(GTK_WINDOW(okno_), GTK_WIN_POS_CENTER);
      return;
    }
    GdkRectangle r;
    gdk_monitor_get_geometry(mon, &r);
    gtk_window_move(GTK_WINDOW(okno_), r.x + std::max(0, (r.width - sirka) / 2),
                    r.y + std::max(0, (r.height - vyska) / 2));
  }

  static void priZniceni(GtkWidget*, gpointer ja) {
    auto* o = static_cast<OknoGtk*>(ja);
    o->okno_ = nullptr;
    o->web_ = nullptr;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  static gboolean bezMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                          gpointer) {
    return TRUE;  // handled: no menu
  }

  // A page asks for a new window: its address goes to the system browser when allowed, and
  // no window is made either way.
  static GtkWidget* noveOkno(WebKitWebView*, WebKitNavigationAction* akcia, gpointer ja) {
    auto* o = static_cast<OknoGtk*>(ja);
    WebKitURIRequest* z = webkit_navigation_action_get_request(akcia);
    const gchar* uri = z != nullptr ? webkit_uri_request_get_uri(z) : nullptr;
    if (uri != nullptr && o->povolenyWeb_ && o->povolenyWeb_(uri)) (void)OtvorURL(uri);
    return nullptr;
  }

  std::function<bool(const std::string&)> povolenyWeb_;
  GtkWidget* okno_ = nullptr;
  GtkWidget* web_ = nullptr;
};

}  // namespace

zaklad::Vysledok<std::unique_ptr<Okno>> Okno::Vytvor(const MoznostiOkna& m) {
  if (!MaDisplej()) return zaklad::Zlyhanie(zaklad::Chyba("okno sa nedá vytvoriť: chýba displej"));
  auto o = std::make_unique<OknoGtk>(m);
  if (!o->postav(m)) {
    return zaklad::Zlyhanie(zaklad::Chyba("okno sa nedá vytvoriť: prehliadač sa nedá vložiť"));
  }
  return std::unique_ptr<Okno>(std::move(o));
}

#else

// This build carries no embedded-browser window (it is optional at build time), so a window is
// never made and callers fall back to the system browser.
zaklad::Vysledok<std::unique_ptr<Okno>> Okno::Vytvor(const MoznostiOkna&) {
  return zaklad::Zlyhanie(zaklad::Chyba("okno sa nedá vytvoriť: program je zostavený bez okna"));
}

#endif

}  // namespace platforma
