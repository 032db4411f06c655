#pragma once

#include <utility>

#include "kit/shell/real/real_backend.hpp"

namespace tessaline::xdrive {

// The real backend installed in this process, its window still hidden, for the object's lifetime; false when the
// display or OpenGL is not available.
class RealSession {
public:
    RealSession() {
        if (auto backend = s3d::real::createBackend()) {
            s3d::detail::installBackend(std::move(backend));
            installed_ = true;
        }
    }
    ~RealSession() {
        if (installed_) s3d::detail::installBackend(nullptr);
    }
    RealSession(const RealSession&) = delete;
    RealSession& operator=(const RealSession&) = delete;
    explicit operator bool() const { return installed_; }

private:
    bool installed_ = false;
};

}  // namespace tessaline::xdrive
