// The radial select menu: a popup button that picks one text out of a list.
// In place it is the round menu icon; pressing it opens a popup with one
// item per text (pie sectors round the press point, rows above or below it,
// or grid cells), and choosing an item stores its index in the caller's
// selection. The items are built afresh in every pass, on the stack for up
// to 16 texts and in a block freed before the call returns for more; the
// popup's state lives in the popup slots of the id.
//
// What holds: the selection only ever takes an index below the text count,
// the widget answers WENLOW_POPUP_CLOSED only with such a selection, the
// texts stay the caller's (never copied, never freed), and no block of the
// call outlives it.
#include "ui/w_internal.h"

#include "base/c_base.h"

namespace {

constexpr uint32_t kItemsOnStack = 16;

} // namespace

void w_select_items(WenlowPopupItem* out, const char* const* texts, uint32_t count,
                    WenlowPopupItemType type)
{
    // Each sector is 1/count of the turn; item 0 is centred one sector
    // clockwise from the top, so the last item sits at the top.
    for (uint32_t i = 0; i < count; i++) {
        out[i].type = type;
        out[i].text = texts[i];
        out[i].start = float((double(i) + 0.5) * 360.0 / double(count));
        out[i].end = float((double(i) + 1.5) * 360.0 / double(count));
    }
}

uint32_t wenlow_widget_select_radial(KestrunInputState* input, const void* id,
                                     uint32_t* selected, const char* const* texts,
                                     uint32_t count, WenlowPopupItemType type, float x, float y,
                                     float size)
{
    // No list or no selection to write: no icon, and a popup left open from
    // an earlier call would hold its pointer's slot for good. An empty list
    // is a list: its icon opens an empty menu, which the next press closes
    // without a choice (and so, with no valid index, answering none).
    if (texts == nullptr || selected == nullptr) {
        w_popup_close(id);
        return WENLOW_POPUP_NONE;
    }
    WenlowPopupItem local[kItemsOnStack];
    WenlowPopupItem* items = local;
    if (count > kItemsOnStack)
        items = static_cast<WenlowPopupItem*>(
            c_mem_malloc(uint64_t(count) * sizeof(WenlowPopupItem), __FILE__, __LINE__));
    w_select_items(items, texts, count, type);
    WenlowPopupRequest request = {id, items, count, int32_t(*selected)};
    uint32_t status = wenlow_popup_detect_icon(input, id, x, y, size, &request);
    // -1 (no choice) and -2 (a press off the menu) read as no index.
    if (status != WENLOW_POPUP_NONE && uint32_t(request.result) < count)
        *selected = uint32_t(request.result);
    if (items != local)
        c_mem_free(items, __FILE__, __LINE__);
    if (status == WENLOW_POPUP_CLOSED && *selected >= count)
        return WENLOW_POPUP_NONE;
    return status;
}
