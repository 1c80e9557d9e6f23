// Placeholder: the profile model is being written.
#include "profile/profile.h"
