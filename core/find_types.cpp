#include "core/find_types.h"

namespace core {

const rt::RecordLayout& FindQueueType::Layout() {
  static const rt::RecordLayout l(
      "FindQueueType", sizeof(FindQueueType),
      {RT_FIELD(FindQueueType, MailBox), RT_FIELD(FindQueueType, ExternalAddress),
       RT_FIELD(FindQueueType, CanRemove)});
  return l;
}

const rt::RecordLayout& AutoResponseQueueType::Layout() {
  static const rt::RecordLayout l("AutoResponseQueueType", sizeof(AutoResponseQueueType),
                                  {RT_FIELD(AutoResponseQueueType, MailBox)});
  return l;
}

}  // namespace core
