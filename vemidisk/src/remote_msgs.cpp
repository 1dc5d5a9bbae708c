/*
 * Draws one generated id per message class at load, in the order written.
 */
#include "vemidisk/remote_msgs.h"

namespace Stowa {

const unsigned int CGetListCompleteMsg::ID = CMsgBase::GenerateId();
const unsigned int CUpdateCompleteMsg::ID = CMsgBase::GenerateId();
const unsigned int CServerIdleMsg::ID = CMsgBase::GenerateId();

}  // namespace Stowa
