// The dependency rules of the print-settings dialog: which lists are refilled, which
// frames shown or enabled after a change and at every full refresh.
#include <QCoreApplication>
#include <QLayout>
#include <QSpacerItem>
#include <QTreeWidget>
#include <QWidget>
#include <cstring>

#include "core/config/prefs.h"
#include "mosaicor/dialogs/option_binding.h"
#include "mosaicor/dialogs/settings_dialog.h"

namespace {

// The pointer starts as null, so a lookup that leaves it unset gives null back; update_tiles tests
// tileScreenPrint for that before touching its layout.
QWidget *find(EmbeddedControls *s, const char *name)
{
    QWidget *c = nullptr;
    get_control_by_name(s->window, name, &c);
    return c;
}

void set_enabled(QWidget *c, bool on) { on ? control_enable(c) : control_disable(c); }

// the rows of the six list combos that refill the lists depending on them
int list_combo_row(int control)
{
    switch (control) {
    case 4507: return COMBO_CARTRIDGE;
    case 4501: return COMBO_MEDIA;
    case 4502: return COMBO_QUALITY;
    case 4504: return COMBO_INTENT;
    case 4503: return COMBO_COLORSPACE;
    case 4508: return COMBO_CMYKSPACE;
    default: return -1;
    }
}

}  // namespace

// Each group of control ids is handled by one branch that ends in a return, so an event is
// processed at most once. An id that matches no branch, or no row of check_table, reaches the log
// line at the end and changes nothing.
void handle_control_event(EmbeddedControls *s, int control)
{
    qDebug("Handle event #%d", control);
    prefs_class *p = s->prefs;
    if (control == 4003 || control == 4900)
        return;
    if (const int row = list_combo_row(control); row >= 0) {
        const int b = combo_current_data(s->combo[row]);
        int important = -1;
        // The test needs the old combo_value, so it comes before the loop below overwrites it. A
        // new quality never counts as important; a new medium does, and its item number is kept
        // until the lists are refilled.
        if (b != s->combo_value[row] && row != COMBO_QUALITY) {
            qDebug("important setting changed");
            important = combo_table[row].item;
        }
        // The model takes the new id first, because refill_media_quality reads the ids back from
        // it.
        p->set_item_id(combo_table[row].item, b);
        if (row == COMBO_CARTRIDGE || row == COMBO_MEDIA || row == COMBO_QUALITY) {
            for (int r : {COMBO_QUALITY, COMBO_CARTRIDGE, COMBO_MEDIA})
                s->combo_value[r] = combo_current_data(s->combo[r]);
            refill_media_quality(s, COMBO_MEDIA);
            refill_media_quality(s, COMBO_QUALITY);
            fill_combo(s, COMBO_INTENT);
            fill_combo(s, COMBO_COLORMODE);
            update_ink_controls(s, control);
        }
        // Sent last, so that whoever reacts to the change finds the dependent lists already
        // refilled.
        if (important >= 0)
            emit_settings_changed(s, important);
        return;
    }
    if (control == 4505) {
        const int before = s->combo_value[COMBO_COLORMODE];
        s->combo_value[COMBO_COLORMODE] = combo_current_data(s->combo[COMBO_COLORMODE]);
        show_colormode(s);
        if (s->combo_value[COMBO_COLORMODE] != before)
            emit_settings_changed(s, 38);
        return;
    }
    if (control == 4528 || control == 4552) {
        const int row = control == 4528 ? COMBO_SCREENSHAPE : COMBO_SCREENHALFTONE;
        // update_tiles reads the shape and the halftone from combo_value and not from the combos,
        // so the new id must be stored before the call.
        s->combo_value[row] = combo_current_data(s->combo[row]);
        update_tiles(s);
        return;
    }
    if (control >= 4705 && control <= 4762) {
        for (int i = 0; check_table[i].keyword; ++i) {
            if (check_table[i].control != control)
                continue;
            s->check_value[i] = check_is_checked(s->check[i]);
            qDebug("set check #%d (%s) to %d", i, check_table[i].keyword, s->check_value[i]);
            // A row with a negative item has no counterpart in the model; its state is kept in
            // check_value alone.
            if (check_table[i].item >= 0)
                p->set_item_value(check_table[i].item, s->check_value[i]);
            if (i == CHECK_SCREENMODE)
                emit_settings_changed(s, 220);
            return;
        }
    }
    qDebug("processEvent ctrlindex=%d", control);
}

// The id held by the model wins over the one shown: it is copied to combo_value before the list is
// rebuilt. The media row goes on to the tiles, which depend on the medium; the quality row stops
// after its list.
void refill_media_quality(EmbeddedControls *s, int row)
{
    prefs_class *p = s->prefs;
    s->combo_value[row] = p->get_item_id(combo_table[row].item);
    fill_combo(s, row);
    if (row != COMBO_MEDIA)
        return;
    QTreeWidget *list = s->dialog ? s->dialog->categories : nullptr;
    QWidget *dtf = list ? list->findChild<QWidget *>("tileDTF") : nullptr;
    QWidget *screen = list ? list->findChild<QWidget *>("tileScreenPrint") : nullptr;
    update_tiles(s);
    if (dtf && screen) {
        // With both tiles present, exactly one of them is enabled: a nonzero item 261 opens
        // tileDTF and locks tileScreenPrint, zero does the reverse.
        const bool dtf_medium = p->get_item_value(261) != 0;
        set_enabled(dtf, dtf_medium);
        set_enabled(screen, !dtf_medium);
    }
}

void show_colormode(EmbeddedControls *s)
{
    const char *text = s->prefs->get_item_text(38);
    const bool cmyk = text && strstr(text, "CMYK");
    // A text containing "CMYK" gives mode 1 whatever job_mode is. Any other text, or none, gives 0
    // with job_mode set and 2 without it. One of the three controls below is therefore visible at
    // a time.
    const int mode = s->job_mode ? (cmyk ? 1 : 0) : (cmyk ? 1 : 2);
    control_show(s->combo[COMBO_CMYKSPACE], mode == 1);
    control_show(s->combo[COMBO_COLORSPACE], mode == 0);
    control_show(s->frameColspaceAuto, mode == 2);
    qDebug(mode == 0 ? "RGB-Mode - %s" : "CMYK-Mode - %s", text ? text : "");
}

void update_ink_controls(EmbeddedControls *s, int control)
{
    const int level = s->prefs->get_item_value(174);
    // The thresholds are cumulative: level 5 enables sliders 8 and 7 but not 9, level 6 enables
    // all three.
    set_enabled(s->slider[9], level >= 6);
    set_enabled(s->slider[8], level >= 5);
    set_enabled(s->slider[7], level >= 4);
    if (s->brightMagentaPane) {
        control_show(s->brightMagentaPane, level >= 6);
        control_show(find(s, "label_brightM"), level >= 6);
    }
    label_set_text(s->brightInks, QCoreApplication::translate("Main", level < 6 ? "Bright Inks\nUsage" : "Bright Cyan\nUsage"));
    // a medium profile without colour data leaves nothing to adjust
    const bool colour = level != 2;
    for (int row : {COMBO_QUALITY, COMBO_INTENT, COMBO_DITHERING, COMBO_CARTRIDGE, COMBO_CMYKSPACE, COMBO_COLORSPACE})
        set_enabled(s->combo[row], colour);
    // Sliders 7 to 9 are left out because the thresholds above have already disabled them at level
    // 2.
    for (int index : {0, 1, 3, 2, 5, 6, 4, 16, 17, 18, 19, 10, 11, 12, 13, 14, 15})
        set_enabled(s->slider[index], colour);
    // Tied to the media combo's id, so changing the cartridge or quality under such a profile does
    // not raise the message again.
    if (control == 4501 && level == 2)
        show_message_box(s->dialog, 0, QCoreApplication::translate("Main", "Attention:"),
                         QCoreApplication::translate("Main", "You have chosen an incomplete media profile without color data!\n"
                                                             "This profile should only be used for printing color charts!"),
                         nullptr);
}

// Works everything out from the current check, combo and model values, so it can be called after
// any change without knowing what changed.
void update_tiles(EmbeddedControls *s)
{
    prefs_class *p = s->prefs;
    const bool multiblack = s->check_value[CHECK_MULTIBLACK] != 0;
    control_show(find(s, "frameMultiblack"), multiblack);
    if (s->spacer) {
        // A layout does not notice a changed spacer by itself; without the invalidate below, the
        // old height could stay in use.
        s->spacer->changeSize(20, multiblack ? 1 : 20, QSizePolicy::Minimum, QSizePolicy::Expanding);
        if (QWidget *tile = find(s, "tileScreenPrint"); tile && tile->layout())
            tile->layout()->invalidate();
    }
    const bool screen = s->check_value[CHECK_SCREENMODE] != 0;
    set_enabled(find(s, "frameScreenPrinting"), screen);
    set_enabled(find(s, "frameHalftone"), s->combo_value[COMBO_SCREENHALFTONE] == 0);
    control_show(find(s, "frameRollWidth"), p->get_itemval_count(212) >= 1);
    const bool colour = !(screen && p->get_item_value(261) == 0);
    for (const char *tile : {"tileColor1", "tileInk_Ctrl", "tileInkPlus", "tileBalance"})
        set_enabled(find(s, tile), colour);
    // The last shape in the list has no angles: with five entries, values 0 to 3 enable the spin
    // boxes and 4 disables them.
    const bool angles = s->combo_value[COMBO_SCREENSHAPE] < p->get_itemval_count(234) - 1;
    for (const char *spin : {"spinAngleK", "spinAngleC", "spinAngleM", "spinAngleY"})
        set_enabled(find(s, spin), angles);
}

// Does not look at the ink level, so a call after update_ink_controls re-enables these four
// sliders even at level 2.
void enable_color_adjust(EmbeddedControls *s)
{
    for (int index = 16; index <= 19; ++index)
        control_enable(s->slider[index]);
    qDebug("colors enabled");
}
