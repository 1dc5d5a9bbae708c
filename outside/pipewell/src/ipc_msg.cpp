/*
 * Gives each request message class its ID from CMsgBase's generator. Initialisers within one
 * source file run from top to bottom, so moving a line changes which draw a class gets; before its
 * initialiser has run, an ID reads as 0.
 */
#include "pipewell/ipc_msg.h"

namespace Stowa {

// Drawn in this order while the library loads.
const unsigned int CUserInfoMsg::ID = CMsgBase::GenerateId();
const unsigned int CApplyDiskMsg::ID = CMsgBase::GenerateId();
const unsigned int CDataImportMsg::ID = CMsgBase::GenerateId();
const unsigned int CSignatureMsg::ID = CMsgBase::GenerateId();
const unsigned int COpenFolderMsg::ID = CMsgBase::GenerateId();
const unsigned int CCopyFileMsg::ID = CMsgBase::GenerateId();
const unsigned int CMoveFileMsg::ID = CMsgBase::GenerateId();
const unsigned int CDeleteFileMsg::ID = CMsgBase::GenerateId();
const unsigned int CCreateFileMsg::ID = CMsgBase::GenerateId();
const unsigned int CRenameFileMsg::ID = CMsgBase::GenerateId();
const unsigned int CDiskTaskMsg::ID = CMsgBase::GenerateId();

}  // namespace Stowa
