#include "src/app/key_store_worker.h"

#include "src/app/app.h"

namespace vellumary {

// The worker is not running yet: every request is dropped.
bool App::run_key_store(toolkit::Context& context, KeyStoreRequest request) {
    (void)context;
    (void)request;
    return false;
}

}  // namespace vellumary
