// Small helpers the plugin's parts share: resolution codes, HRESULT names, the free local UDP
// port, the processor clock, network levels, and the camera and settings helpers over the
// engine and the host's settings service.
#pragma once

#include <initializer_list>
#include <utility>
#include <vector>

#include "tessel/zvdata.h"
#include "tessel/zvstring.h"

struct IZvChatSessionPanel;  // the chat client's (Helmkit)

namespace clarivue {

// Codes 1 and above 17 are no resolution.
bool IsInvalidResolution(WORD code);
// The size of a code (1280x720 for no resolution); with text, its name: "VGA(640x480)" with
// withName, else "640x480"; "NO_VIDEO(N/A)" or "N/A" for no resolution.
std::pair<int, int> ResolutionName(WORD code, CZvStringW* text = nullptr, bool withName = true);
int MapRemoteResolutionToPreview(WORD code);
// A text of its own for each call, so threads never share one.
CZvStringW HResultName(HRESULT hr);

// The port field of a free UDP port on 127.0.0.1, as the socket address stores it (network
// byte order); 0 when no socket could be bound.
WORD FindFreeUdpPort();

DWORD MeasureCpuMHz();
DWORD ReadRegistryMHz();

// "%lu.%lu" of value / 10 and value % 10, or value / 10 alone when the tenth is 0.
CZvStringW FormatTenths(DWORD value);
// 0..5 from the average selected video bit rate of the statistics.
int NetworkLevel(IZvData* stats, bool sending, bool receiving);

// The call's statistics for the call window's tooltip: every figure when detailed, else the
// bundle's "HD_ToolTip_AvStat" with "{SENDING}" and "{RECVING}" replaced by the rates in kbit/s.
CZvStringW BuildStatsTooltip(IZvData* stats, bool detailed);
// Every "{name}" of the template replaced by its value.
CZvStringW FillTemplate(const CZvStringW& text, std::initializer_list<std::pair<LPCWSTR, CZvStringW>> values);

// A tip in uin's chat window, with a link when linkText and linkGuid are given; the tip's id,
// -1 when it cannot be shown.
int WriteChatTip(DWORD uin, int iconIndex, int lifetime, const CZvStringW& text, const CZvStringW& linkText,
                 REFGUID linkGuid);
// The panel interface of uin's chat session (a contact's or another's, by its relation).
HRESULT QueryChatSessionPanel(DWORD uin, IZvChatSessionPanel** out);

// Through the host's settings service: whether a uin (0: the user) is an HD user.
bool IsHDUser(DWORD uin);
// Logs an engine call's non-zero code under the engine's category; the code.
long LogEngineCode(LPCWSTR call, long code);
// The user's own uin from the host's settings; 0 when the host does not say.
DWORD SelfUin();
// The manager's InitEngine through the site; E_POINTER without the manager.
HRESULT EnsureEngine();

std::vector<int> ListCamerasOfType(int type);
bool IsCameraOfType(int index, int type);
int GetCameraType(int index);
int FindHDCamera(int index);
int SelectCamera(int index, bool autoSelect);
int GetConfiguredCamera();

}  // namespace clarivue
