#pragma once
// The records that WorkerState keeps in its lists.

#include "types/profile_records.hpp"
#include "types/queue_records.hpp"
#include "types/workflow_records.hpp"
