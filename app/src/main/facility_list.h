#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/result.h"
#include "main/app_context.h"

namespace dorvex {

// The facilities registered at start-up, each initialised with its
// configuration entry in the order of registration; the first failure
// stops the start-up.
class FacilityList {
 public:
  using Init = std::function<Status(const AppContext&)>;

  void add(std::string name, Init init) { items_.push_back({std::move(name), std::move(init)}); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& i : items_) out.push_back(i.name);
    return out;
  }

  Status init_all(const AppContext& ctx) const {
    for (const auto& i : items_) {
      if (!i.init) continue;
      if (auto s = i.init(ctx); !s) return fail("facility " + i.name + ": " + s.error());
    }
    return {};
  }

 private:
  struct Item {
    std::string name;
    Init init;
  };
  std::vector<Item> items_;
};

}  // namespace dorvex
