// The call instance's quality profiles: the profile manager it drives while the video runs, and
// the profile's state it announces.
#include "instance.h"

namespace clarivue {

// --- profiles ---

HRESULT CZvVideoInstance::GetProfileCount(int* count) { return !profile_ ? E_FAIL : profile_->GetProfileCount(count); }

HRESULT CZvVideoInstance::GetProfileName(int index, BSTR* name, LONG value)
{
    return !profile_ ? E_FAIL : profile_->GetProfileName(index, name, value);
}

HRESULT CZvVideoInstance::GetProfileNames(IZvArray** names)
{
    return !profile_ ? E_FAIL : profile_->GetProfileNames(names);
}

HRESULT CZvVideoInstance::GetCurProfile(int* profile) { return !profile_ ? E_FAIL : profile_->GetCurProfile(profile); }

HRESULT CZvVideoInstance::SetVideoPriority(int profile)
{
    // The manager exists only from StartVideo to StopVideo; outside that time the methods here
    // return E_FAIL.
    if (!profile_) return E_FAIL;
    int current = 0;
    profile_->GetCurProfile(&current);
    // The setting is written only when the profile differs from the current one, but SetCurProfile
    // below is called either way.
    if (current != profile)
        SaveSetting([profile](IZvData* bag) {
            // The stored number swaps the first two profiles: 0 is saved as 1, 1 as 0, and 2 stays
            // 2.
            bag->SetDWord(u"dwVideoPriorityMode", profile == 0 ? 1 : profile == 1 ? 0 : static_cast<DWORD>(profile));
        });
    return profile_->SetCurProfile(profile);
}

HRESULT CZvVideoInstance::EnableProfile(bool on) { return !profile_ ? E_FAIL : profile_->Enable(on); }

HRESULT CZvVideoInstance::IsProfileEnabled(int* on) { return !profile_ ? E_FAIL : profile_->IsEnabled(on); }

void CZvVideoInstance::AnnounceProfileState()
{
    // StopVideo has to announce before it releases the manager, because nothing is sent without
    // one.
    if (!profile_) return;
    const ComRef<IZvData> bag = NewBag();
    if (!bag) return;
    // The three results are not checked, so the zeros are what the event carries if a query leaves
    // its value alone.
    int on = 0, profile = 0;
    WORD level = 0;
    profile_->IsEnabled(&on);
    profile_->GetCurProfile(&profile);
    profile_->GetCurLevel(&level);
    bag->SetBool(u"AVE_PSC_bEnabled", on != 0);
    bag->SetWord(u"AVE_PSC_wCurLevel", level);
    bag->SetDWord(u"AVE_PSC_dwCurPriority", static_cast<DWORD>(profile));
    FireAVEvent(13, bag.Get());
}

}  // namespace clarivue
