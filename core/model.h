// The model cache: ".qm" models with their levels of detail.
#pragma once

struct model;

// The cached model for a file name; none when it cannot be read.
model* model_get(const char* name);
