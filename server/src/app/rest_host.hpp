#pragma once
// Hosts the REST engine (rest/rest.hpp) at /rest/v1: keeps its schema cache current and runs
// each planned statement in a transaction under the caller's role and claims.
#include <memory>
#include <mutex>

#include "common/result.hpp"
#include "http/router.hpp"

namespace velmora::rest {
struct SchemaCache;
}

namespace velmora::app {

class RestHost {
  public:
    explicit RestHost(db::Pool& pool) : pool_(pool) {}

    // Reads the exposed schema again (at start, after migrations, on NOTIFY pgrst).
    Result<void> reload_schema();
    http::Response handle(const http::Request& request, http::RequestContext& ctx) const;

  private:
    std::shared_ptr<const rest::SchemaCache> cache() const;
    db::Pool& pool_;
    mutable std::mutex mutex_;
    std::shared_ptr<const rest::SchemaCache> cache_;
};

}  // namespace velmora::app
