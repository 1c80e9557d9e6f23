// Placeholder: the requests are being written.
#include "profile/profile_service.h"

namespace tamblix {

void init_profile_service() {}

}  // namespace tamblix
