// The model cache.
#include "core/model.h"

// No model format is read yet, so no file can be turned into a model; the
// callers treat none as a part that is neither drawn nor collided.
model* model_get(const char* name) {
  (void)name;
  return nullptr;
}
