// The title updater over a real window on a virtual display: title changes asked for from
// another thread reach the open window, and do nothing before and after it.
#if ZV_OKNO
#include <thread>

#include <gtest/gtest.h>

#include "platforma/prostredie.h"
#include "spolocne/displej.h"
#include "spolocne/docasny_priecinok.h"
#include "zorvan3d/okno.h"

namespace {

TEST(Okno, TitulokZInehoVlaknaDoOtvorenehoOkna) {
  zorvan3d::NastavTitulokOkna("pred oknom");  // no window yet: nothing happens

  spolocne::Xvfb x;
  ASSERT_TRUE(x) << x.Chyba();
  spolocne::DocasnyPriecinok domov;
  platforma_test::Prostredie env;
  env.Nastav("DISPLAY", x.Displej());
  env.Nastav("WAYLAND_DISPLAY", std::nullopt);
  env.Nastav("XDG_DATA_HOME", (domov / "data").string());
  env.Nastav("XDG_CACHE_HOME", (domov / "cache").string());

  const std::string novy = "Zorvan3D Demo 26.42.1 — Stavba";
  std::optional<unsigned long> najdene;
  std::string videny;
  // The window runs on this thread; the user's side (and the title change, as a request task
  // of the server makes it) on another.
  std::thread pouzivatel([&] {
    spolocne::XKlient k(x.Displej());
    najdene = k.CakajNaOkno("Zorvan3D 26.42.1");
    if (najdene) {
      zorvan3d::NastavTitulokOkna(novy);
      videny = k.CakajNaTitulok(*najdene, novy);
    }
    // Close whatever is shown, so that this thread's failure does not leave the loop running.
    for (const auto& [okno, t] : k.Okna()) k.Zatvor(okno);
  });
  const bool ukazane = zorvan3d::otvorOkno("about:blank", "Zorvan3D 26.42.1", nullptr);
  pouzivatel.join();
  EXPECT_TRUE(ukazane);
  EXPECT_TRUE(najdene);
  EXPECT_EQ(videny, novy);

  zorvan3d::NastavTitulokOkna("po okne");  // the window is gone: nothing happens
}

}  // namespace
#endif
