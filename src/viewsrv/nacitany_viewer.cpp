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
    k->subory = std::move(subory);
  }
  std::unique_lock z(mu_);
  katalog_ = std::move(k);
  verzia_ = std::move(verzia);
  produkt_ = std::move(produkt);
}

}  // namespace viewsrv
