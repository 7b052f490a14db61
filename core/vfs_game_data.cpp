// The start-up check for the base archive against the digest generated
// from the starter data at build time.
#include <cstdio>
#include <cstring>

#include "base_archive_digest.h"
#include "core/ripemd160.h"
#include "core/vfs.h"
#include "core/vfs_internal.h"
#include "platform/norl.h"

const char BASE_ARCHIVE_DIGEST[] = BASE_ARCHIVE_DIGEST_HEX;

int vfs_find_game_data() {
  char text[1024];
  const char* home = vfs_home_dir();
  if (home && strlen(home) <= 1023) {
    vfs_make_dirs(home);
    // A cut text would name a different log file: none is chosen then.
    int n = snprintf(text, sizeof text, "NORL_LOGFILE=%slastlog.txt", home);
    if (n > 0 && n < (int)sizeof text) norl_log_choose_file(text);
  }
  for (int i = 0; const char* folder = vfs_search_dir(i); i++) {
    int n = snprintf(text, sizeof text, "%s%s", folder, BASE_ARCHIVE_NAME);
    if (n < 0 || n >= (int)sizeof text) continue;
    unsigned char digest[20];
    if (vfs_digest_head(text, digest) && ripemd160_matches_hex(BASE_ARCHIVE_DIGEST, digest)) return 1;
  }
  return 0;
}
