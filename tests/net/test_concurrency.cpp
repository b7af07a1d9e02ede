// Parallel writers on one database.
#include "server_test_util.h"
