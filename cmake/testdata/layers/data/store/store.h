#include "platform/auth/auth.h"
