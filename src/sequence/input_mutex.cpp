/*
 * Defines the process-wide input lock, constant-initialised so that start-up order cannot matter.
 */
#include "sequence/input_mutex.h"

namespace SeqPlay {

constinit std::mutex InputMutex;

}  // namespace SeqPlay
