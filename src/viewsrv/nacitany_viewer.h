#pragma once
// The loaded viewer application: its files, version and product texts and the file name of
// the application container. It changes once while serving, from none to loaded (an
// application accepted or downloaded in welcome mode); its reader-writer lock guards only it.
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace viewsrv {

class NacitanyViewer {
 public:
  using Subory = std::map<std::string, std::string>;  // path inside the container -> bytes

  // The files, null while no viewer is loaded. An installed map is never changed: whoever holds
  // it keeps a consistent viewer after the lock is released.
  std::shared_ptr<const Subory> Obsah() const {
    std::shared_lock z(mu_);
    return subory_;
  }
  bool Nacitany() const {
    std::shared_lock z(mu_);
    return subory_ != nullptr;
  }
  // The viewer's product name and version, taken together.
  void Popis(std::string& produkt, std::string& verzia) const {
    std::shared_lock z(mu_);
    produkt = produkt_;
    verzia = verzia_;
  }
  std::string Aplikacia() const {
    std::shared_lock z(mu_);
    return aplikacia_;
  }

  void Nastav(std::shared_ptr<const Subory> subory, std::string verzia, std::string produkt) {
    std::unique_lock z(mu_);
    subory_ = std::move(subory);
    verzia_ = std::move(verzia);
    produkt_ = std::move(produkt);
  }
  void NastavAplikaciu(std::string meno) {
    std::unique_lock z(mu_);
    aplikacia_ = std::move(meno);
  }

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<const Subory> subory_;
  std::string verzia_;
  std::string produkt_;
  std::string aplikacia_;
};

}  // namespace viewsrv
