/*
 * Out-of-line throwers for TCM_CHECK and unsupported stream calls, each prefixing its Failure
 * message.
 */
#include "codecs/tcm/failure.h"

namespace tcm {

void CheckFailed(const char* condition) {
  throw Failure(std::string("check failed ") + condition);
}

void UnimplementedError(const char* name) {
  throw Failure(std::string("unsupported stream operation ") + (name != nullptr ? name : ""));
}

}  // namespace tcm
