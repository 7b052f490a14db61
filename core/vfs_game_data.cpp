// The start-up check for the base archive against the digest generated
// from the starter data at build time.
#include "base_archive_digest.h"
#include "core/vfs.h"

const char BASE_ARCHIVE_DIGEST[] = BASE_ARCHIVE_DIGEST_HEX;
