#pragma once
// The service proxy's family: the paths switched-on service plug-ins declare, any method.
#include <memory>
#include <string>
#include <string_view>

#include "sluzby/proxy.h"
#include "viewsrv/rodina.h"

namespace viewsrv {

class ProxySluzieb : public Rodina {
 public:
  explicit ProxySluzieb(std::unique_ptr<sluzby::Proxy> proxy) : proxy_(std::move(proxy)) {}
  // Only what a switched-on service declares: "/" + p itself or a leading part of it that ends
  // just before a "/".
  bool Berie(std::string_view p) const override {
    return proxy_->PluginPodLomkou(p) != nullptr;
  }
  // The proxy resolves the path as received, not the cleaned one.
  void Obsluz(http::Odpoved& o, const http::Poziadavka& r, const std::string&) override {
    proxy_->ServeHTTP(o, r);
  }
  const sluzby::Proxy& Proxy() const { return *proxy_; }

 private:
  std::unique_ptr<sluzby::Proxy> proxy_;
};

}  // namespace viewsrv
