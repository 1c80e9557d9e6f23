// A user id that no account and no process of this machine uses, for tests
// that act as "another local user" (files owned by it, a poller running as
// it through setpriv). Only root can make use of one.
#pragma once

#include <pwd.h>
#include <sys/types.h>

namespace tamblix::test {

inline uid_t spare_uid() {
  for (uid_t uid = 61000; uid < 65000; ++uid) {
    if (getpwuid(uid) == nullptr) return uid;
  }
  return 65533;
}

}  // namespace tamblix::test
