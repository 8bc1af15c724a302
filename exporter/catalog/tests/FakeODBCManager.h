// A driver manager with given lists, set for the life of the object.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "DriverDiscovery.h"

class TFakeODBCManager : public IODBCManager {
 public:
  explicit TFakeODBCManager(std::vector<std::string> drivers, std::vector<TODBCDataSource> sources = {},
                            std::vector<std::string> params = {})
      : drivers_(std::move(drivers)), sources_(std::move(sources)), params_(std::move(params)),
        before_(SetODBCManager(this)) {}
  ~TFakeODBCManager() override { SetODBCManager(before_); }
  TFakeODBCManager(const TFakeODBCManager&) = delete;
  TFakeODBCManager& operator=(const TFakeODBCManager&) = delete;

  std::vector<std::string> Drivers() const override { return drivers_; }
  std::vector<TODBCDataSource> DataSources() const override { return sources_; }
  // Every data source has the same entries.
  std::vector<std::string> DataSourceParams(std::string_view) const override { return params_; }

 private:
  std::vector<std::string> drivers_;
  std::vector<TODBCDataSource> sources_;
  std::vector<std::string> params_;
  IODBCManager* before_;
};
