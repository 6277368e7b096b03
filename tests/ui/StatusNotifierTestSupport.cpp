// The support header's own translation unit, where its bus objects get their meta-objects.
#include "StatusNotifierTestSupport.h"
