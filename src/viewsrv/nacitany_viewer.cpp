/*
 * Installing a viewer prepares the answer of each file beforehand and swaps the finished catalogue
 * in under the lock together with a new generation number. A serving thread compares that number
 * with the one it remembered and goes back to the lock only when they differ.
 */
#include "viewsrv/nacitany_viewer.h"

#include "viewsrv/servir.h"

namespace viewsrv {

void NacitanyViewer::Nastav(std::shared_ptr<const Subory> subory, std::string verzia,
                            std::string produkt) {
  std::shared_ptr<Katalog> k;
  if (subory) {
    k = std::make_shared<Katalog>();
    k->podlaCesty.reserve(subory->size());
    for (const auto& [cesta, bajty] : *subory) {
      http::Hlavicky vlastne;
      vlastne.Nastav("Content-Type", mimeTyp(cesta));
      vlastne.Nastav("Cache-Control", cacheViewera(cesta));
      k->podlaCesty.emplace(cesta, Subor{http::PripravenyObsah(bajty, cesta, std::move(vlastne))});
    }
    // Moving the pointer leaves the map where it is, so the string_view keys taken from it above
    // stay valid.
    k->subory = std::move(subory);
  }
  std::unique_lock z(mu_);
  katalog_ = std::move(k);
  verzia_ = std::move(verzia);
  produkt_ = std::move(produkt);
  generacia_.store(novaGeneracia(), std::memory_order_release);
}

std::uint64_t NacitanyViewer::novaGeneracia() {
  static std::atomic<std::uint64_t> posledna{0};
  return ++posledna;
}

const std::shared_ptr<const NacitanyViewer::Katalog>& NacitanyViewer::ZoznamVlakna() const {
  struct Posledny {
    std::uint64_t generacia = 0;
    std::shared_ptr<const Katalog> katalog;
  };
  // One slot per thread serves all viewer objects, so generations must differ between them; they
  // start at 1, which makes the initial 0 miss.
  thread_local Posledny posledny;
  const std::uint64_t g = generacia_.load(std::memory_order_acquire);
  if (posledny.generacia != g) {
    // Taken after the generation was read: at worst newer than it, and then taken again.
    posledny.katalog = Zoznam();
    posledny.generacia = g;
  }
  return posledny.katalog;
}

}  // namespace viewsrv
