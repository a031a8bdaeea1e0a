#pragma once
// Everything of the runtime in one include.

#include "task_runtime/block.hpp"
#include "task_runtime/channel.hpp"
#include "task_runtime/future.hpp"
#include "task_runtime/oneshot.hpp"
#include "task_runtime/parker.hpp"
#include "task_runtime/poll.hpp"
#include "task_runtime/recycled.hpp"
#include "task_runtime/scheduler.hpp"
#include "task_runtime/task.hpp"
#include "task_runtime/waker.hpp"
