#!/usr/bin/python3
"""Draws the skin images of the four programs into src/resources/<program>/.

Everything is drawn here with Cairo (Debian package python3-cairo); no art is fetched.
Run it again after changing a look:  scripts/skin-images/make_skin_images.py
The images are sized at the design sizes of the dialogs and controls that use them.
"""
import math
import os
import sys

import cairo

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
RES = os.path.join(ROOT, "src", "resources")

# Palette: deep slate backgrounds, one azure accent.
BG_TOP = (0.125, 0.153, 0.204)      # #202734
BG_BOTTOM = (0.071, 0.090, 0.125)   # #121720
ACCENT = (0.231, 0.510, 0.965)      # #3B82F6
ACCENT_LIGHT = (0.376, 0.647, 0.980)  # #60A5FA
ACCENT_DARK = (0.145, 0.388, 0.922)   # #2563EB
CYAN = (0.220, 0.741, 0.973)        # #38BDF8
GLYPH = (0.600, 0.631, 0.678)       # idle glyphs
WHITE = (1.0, 1.0, 1.0)
DANGER = (0.898, 0.282, 0.302)      # #E5484D


def surface(w, h):
    s = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
    c = cairo.Context(s)
    c.set_antialias(cairo.ANTIALIAS_BEST)
    return s, c


def save(s, program, name):
    folder = os.path.join(RES, program)
    os.makedirs(folder, exist_ok=True)
    s.write_to_png(os.path.join(folder, name))


def rrect(c, x, y, w, h, r):
    r = min(r, w / 2.0, h / 2.0)
    c.new_sub_path()
    c.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    c.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    c.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    c.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    c.close_path()


def vgrad(y0, y1, top, bottom, a0=1.0, a1=1.0):
    g = cairo.LinearGradient(0, y0, 0, y1)
    g.add_color_stop_rgba(0, *top, a0)
    g.add_color_stop_rgba(1, *bottom, a1)
    return g


def hgrad(x0, x1, left, right, a=1.0):
    g = cairo.LinearGradient(x0, 0, x1, 0)
    g.add_color_stop_rgba(0, *left, a)
    g.add_color_stop_rgba(1, *right, a)
    return g


def glow(c, cx, cy, radius, colour, alpha):
    g = cairo.RadialGradient(cx, cy, 0, cx, cy, radius)
    g.add_color_stop_rgba(0, *colour, alpha)
    g.add_color_stop_rgba(1, *colour, 0)
    c.set_source(g)
    c.paint()


def panel_base(w, h, radius, glows=()):
    """A dialog background: rounded slate card, soft accent glows, hairline border."""
    s, c = surface(w, h)
    rrect(c, 0, 0, w, h, radius)
    c.clip()
    c.set_source(vgrad(0, h, BG_TOP, BG_BOTTOM))
    c.paint()
    for (gx, gy, gr, col, ga) in glows:
        glow(c, gx, gy, gr, col, ga)
    # Top sheen so the card reads as lit from above.
    c.set_source(vgrad(0, min(h, 60), WHITE, WHITE, 0.05, 0.0))
    c.paint()
    c.reset_clip()
    rrect(c, 0.5, 0.5, w - 1, h - 1, radius - 0.5)
    g = cairo.LinearGradient(0, 0, 0, h)
    g.add_color_stop_rgba(0, 1, 1, 1, 0.16)
    g.add_color_stop_rgba(1, 1, 1, 1, 0.06)
    c.set_source(g)
    c.set_line_width(1)
    c.stroke()
    return s, c


# ----- progress bars: track, fill and head tile as the progress control draws them -----

def progress_track(w, h):
    s, c = surface(w, h)
    rrect(c, 0, 0, w, h, h / 2.0)
    c.set_source_rgba(1, 1, 1, 0.10)
    c.fill_preserve()
    c.set_source_rgba(0, 0, 0, 0.25)
    c.set_line_width(1)
    c.save()
    c.clip()
    c.stroke()
    c.restore()
    return s


def progress_fill(w, h):
    # Drawn cut at the filled width, so the gradient runs across the whole bar.
    s, c = surface(w, h)
    rrect(c, 0, 0, w, h, h / 2.0)
    c.clip()
    c.set_source(hgrad(0, w, ACCENT_DARK, CYAN))
    c.paint()
    c.set_source(vgrad(0, h, WHITE, WHITE, 0.35, 0.0))
    c.paint()
    return s


def progress_head(size):
    s, c = surface(size, size)
    r = size / 2.0
    glow(c, r, r, r, CYAN, 0.55)
    c.arc(r, r, r * 0.42, 0, 2 * math.pi)
    c.set_source_rgba(1, 1, 1, 1)
    c.fill()
    return s


def progress_shape(w, h, bar_h):
    s, c = surface(w, h)
    rrect(c, 0, (h - bar_h) / 2.0, w, bar_h, bar_h / 2.0)
    c.set_source_rgba(1, 1, 1, 1)
    c.fill()
    return s


# ----- buttons -----

def accent_button(w, h, radius, hover=False):
    s, c = surface(w, h)
    rrect(c, 0, 0, w, h, radius)
    c.clip()
    top, bottom = (ACCENT_LIGHT, ACCENT) if not hover else ((0.49, 0.72, 1.0), ACCENT_LIGHT)
    c.set_source(vgrad(0, h, top, bottom))
    c.paint()
    c.set_source(vgrad(0, h / 2.0, WHITE, WHITE, 0.18, 0.0))
    c.paint()
    c.reset_clip()
    rrect(c, 0.5, 0.5, w - 1, h - 1, radius - 0.5)
    c.set_source_rgba(1, 1, 1, 0.22)
    c.set_line_width(1)
    c.stroke()
    return s


def quiet_button(w, h, radius):
    s, c = surface(w, h)
    rrect(c, 0, 0, w, h, radius)
    c.set_source(vgrad(0, h, (0.227, 0.259, 0.318), (0.180, 0.204, 0.251)))
    c.fill()
    rrect(c, 0.5, 0.5, w - 1, h - 1, radius - 0.5)
    c.set_source_rgba(1, 1, 1, 0.16)
    c.set_line_width(1)
    c.stroke()
    return s


def cross_glyph(c, cx, cy, half, colour, width):
    c.set_source_rgba(*colour, 1)
    c.set_line_width(width)
    c.set_line_cap(cairo.LINE_CAP_ROUND)
    c.move_to(cx - half, cy - half)
    c.line_to(cx + half, cy + half)
    c.move_to(cx + half, cy - half)
    c.line_to(cx - half, cy + half)
    c.stroke()


def title_close(size, hover):
    s, c = surface(size, size)
    if hover:
        c.arc(size / 2.0, size / 2.0, size / 2.0 - 0.5, 0, 2 * math.pi)
        c.set_source_rgba(*DANGER, 0.95)
        c.fill()
    cross_glyph(c, size / 2.0, size / 2.0, size * 0.19, WHITE if hover else GLYPH, max(1.5, size / 14.0))
    return s


def title_mini(size, hover):
    s, c = surface(size, size)
    if hover:
        c.arc(size / 2.0, size / 2.0, size / 2.0 - 0.5, 0, 2 * math.pi)
        c.set_source_rgba(1, 1, 1, 0.14)
        c.fill()
    c.set_source_rgba(*(WHITE if hover else GLYPH), 1)
    c.set_line_width(max(1.5, size / 14.0))
    c.set_line_cap(cairo.LINE_CAP_ROUND)
    c.move_to(size * 0.31, size / 2.0)
    c.line_to(size * 0.69, size / 2.0)
    c.stroke()
    return s


def title_setting(size, hover):
    s, c = surface(size, size)
    if hover:
        c.arc(size / 2.0, size / 2.0, size / 2.0 - 0.5, 0, 2 * math.pi)
        c.set_source_rgba(1, 1, 1, 0.14)
        c.fill()
    col = WHITE if hover else GLYPH
    cx = cy = size / 2.0
    c.set_source_rgba(*col, 1)
    teeth = 8
    outer, inner = size * 0.27, size * 0.20
    for i in range(teeth * 2):
        a = i * math.pi / teeth
        r = outer if i % 2 == 0 else inner
        for da in (-0.16, 0.16):
            c.line_to(cx + r * math.cos(a + da), cy + r * math.sin(a + da))
    c.close_path()
    c.fill()
    c.arc(cx, cy, size * 0.09, 0, 2 * math.pi)
    c.set_operator(cairo.OPERATOR_CLEAR)
    c.fill()
    return s


def alert_close(w, h, hover):
    s, c = surface(w, h)
    if hover:
        rrect(c, 3, 0, w - 6, h, 5)
        c.set_source_rgba(1, 1, 1, 0.12)
        c.fill()
    cross_glyph(c, w / 2.0, h / 2.0, 4.5, WHITE if hover else GLYPH, 1.6)
    return s


def checkbox(size, checked):
    s, c = surface(size, size)
    r = max(3.0, size * 0.22)
    if checked:
        rrect(c, 0, 0, size, size, r)
        c.set_source(vgrad(0, size, ACCENT_LIGHT, ACCENT))
        c.fill()
        c.set_source_rgba(1, 1, 1, 1)
        c.set_line_width(max(1.6, size / 9.0))
        c.set_line_cap(cairo.LINE_CAP_ROUND)
        c.set_line_join(cairo.LINE_JOIN_ROUND)
        c.move_to(size * 0.25, size * 0.52)
        c.line_to(size * 0.43, size * 0.70)
        c.line_to(size * 0.76, size * 0.33)
        c.stroke()
    else:
        rrect(c, 0, 0, size, size, r)
        c.set_source_rgba(0, 0, 0, 0.30)
        c.fill()
        rrect(c, 0.75, 0.75, size - 1.5, size - 1.5, r - 0.75)
        c.set_source_rgba(1, 1, 1, 0.55)
        c.set_line_width(1.5)
        c.stroke()
    return s


def folder_icon(w, h, hover):
    s, c = surface(w, h)
    col = ACCENT_LIGHT if hover else GLYPH
    c.set_source_rgba(*col, 1)
    c.set_line_width(1.5)
    c.set_line_join(cairo.LINE_JOIN_ROUND)
    # Tab and body of a folder outline.
    c.move_to(1.5, 3.5)
    c.line_to(7.5, 3.5)
    c.line_to(9.5, 5.5)
    c.line_to(w - 1.5, 5.5)
    c.line_to(w - 1.5, h - 1.5)
    c.line_to(1.5, h - 1.5)
    c.close_path()
    c.stroke()
    c.move_to(1.5, 8.0)
    c.line_to(w - 1.5, 8.0)
    c.stroke()
    return s


def path_panel(w, h):
    s, c = surface(w, h)
    rrect(c, 0, 0, w, h, 8)
    c.set_source_rgba(0.02, 0.04, 0.08, 0.55)
    c.fill()
    rrect(c, 0.5, 0.5, w - 1, h - 1, 7.5)
    c.set_source_rgba(1, 1, 1, 0.14)
    c.set_line_width(1)
    c.stroke()
    return s


# ----- tray menu (colours follow the menu's own: background 45, separator 58) -----

TRAY_BG = (45 / 255.0, 45 / 255.0, 45 / 255.0)
TRAY_EDGE = (70 / 255.0, 70 / 255.0, 70 / 255.0)


def tray_cap(w, h, top):
    s, c = surface(w, h)
    r = h
    # Draw a rounded card twice as tall and keep only the wanted half.
    y = 0 if top else -h
    rrect(c, 0, y, w, h * 2, r)
    c.set_source_rgba(*TRAY_BG, 1)
    c.fill()
    rrect(c, 0.5, y + 0.5, w - 1, h * 2 - 1, r - 0.5)
    c.set_source_rgba(*TRAY_EDGE, 1)
    c.set_line_width(1)
    c.stroke()
    return s


def tray_middle(w, h):
    s, c = surface(w, h)
    c.set_source_rgba(*TRAY_BG, 1)
    c.paint()
    c.set_source_rgba(*TRAY_EDGE, 1)
    c.rectangle(0, 0, 1, h)
    c.rectangle(w - 1, 0, 1, h)
    c.fill()
    return s


def tray_restore(size):
    s, c = surface(size, size)
    c.set_source_rgba(1, 1, 1, 0.92)
    c.set_line_width(1.4)
    rrect(c, 2.2, 3.2, size - 4.4, size - 6.4, 1.8)
    c.stroke()
    c.rectangle(2.2, 3.2, size - 4.4, 3)
    c.fill()
    return s


def tray_exit(size):
    s, c = surface(size, size)
    cx = cy = size / 2.0
    c.set_source_rgba(1, 1, 1, 0.92)
    c.set_line_width(1.5)
    c.set_line_cap(cairo.LINE_CAP_ROUND)
    c.arc(cx, cy + 0.5, size * 0.34, -math.pi / 2 + 0.75, 3 * math.pi / 2 - 0.75)
    c.stroke()
    c.move_to(cx, 1.8)
    c.line_to(cx, cy)
    c.stroke()
    return s


# ----- dialog backgrounds -----

def loading_bg():
    s, c = panel_base(360, 128, 12, glows=[(40, 0, 170, ACCENT, 0.20), (360, 128, 140, CYAN, 0.07)])
    return s


def alert_bg():
    s, c = panel_base(323, 181, 12, glows=[(0, 0, 160, ACCENT, 0.16)])
    # A darker footer band behind the confirm button.
    c.save()
    rrect(c, 0, 0, 323, 181, 12)
    c.clip()
    c.rectangle(0, 116, 323, 65)
    c.set_source_rgba(0, 0, 0, 0.20)
    c.fill()
    c.rectangle(1, 116, 321, 1)
    c.set_source_rgba(1, 1, 1, 0.07)
    c.fill()
    c.restore()
    return s


def main_launcher_bg():
    s, c = panel_base(1024, 573, 8, glows=[(0, 0, 520, ACCENT, 0.16), (1024, 573, 420, CYAN, 0.06)])
    return s


def mountains(c, w, base, peaks, colour, alpha):
    c.move_to(0, base)
    for (x, y) in peaks:
        c.line_to(x, y)
    c.line_to(w, base)
    c.line_to(w, 500)
    c.line_to(0, 500)
    c.close_path()
    c.set_source_rgba(*colour, alpha)
    c.fill()


def wordmark(c, text, cx, baseline, size, spacing, alpha=1.0):
    c.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    c.set_font_size(size)
    widths = [c.text_extents(ch).x_advance for ch in text]
    total = sum(widths) + spacing * (len(text) - 1)
    x = cx - total / 2.0
    path_x = x
    for ch, adv in zip(text, widths):
        c.move_to(path_x, baseline)
        c.text_path(ch)
        path_x += adv + spacing
    return x, total


def setup_bg():
    w, h = 760, 424
    s, c = surface(w, h)
    rrect(c, 0, 0, w, h, 12)
    c.clip()
    # Night sky over a ridge; the lower part settles into plain slate for the controls.
    sky = cairo.LinearGradient(0, 0, 0, h)
    sky.add_color_stop_rgb(0.0, 0.106, 0.161, 0.286)
    sky.add_color_stop_rgb(0.45, 0.090, 0.118, 0.188)
    sky.add_color_stop_rgb(1.0, *BG_BOTTOM)
    c.set_source(sky)
    c.paint()
    glow(c, 560, 40, 360, ACCENT, 0.28)
    glow(c, 170, 120, 260, (0.55, 0.36, 0.96), 0.14)
    # A few stars, placed by a fixed rule so the image is the same on every run.
    for i in range(46):
        x = (i * 157.3) % w
        y = (i * 61.7) % 170
        r = 0.5 + (i % 3) * 0.35
        c.arc(x, y, r, 0, 2 * math.pi)
        c.set_source_rgba(1, 1, 1, 0.25 + (i % 4) * 0.12)
        c.fill()
    mountains(c, w, 230, [(60, 190), (150, 150), (230, 185), (330, 130), (420, 178), (520, 140),
                          (610, 172), (700, 150), (760, 170)], (0.20, 0.27, 0.42), 0.55)
    mountains(c, w, 250, [(90, 215), (200, 188), (290, 222), (390, 196), (480, 226), (580, 200),
                          (680, 224), (760, 205)], (0.10, 0.14, 0.22), 0.95)
    c.set_source(vgrad(220, 290, BG_BOTTOM, BG_BOTTOM, 0.0, 1.0))
    c.rectangle(0, 220, w, 70)
    c.fill()
    c.rectangle(0, 290, w, h - 290)
    c.set_source_rgba(*BG_BOTTOM, 1)
    c.fill()
    # Game wordmark with an accent underline.
    x, total = wordmark(c, "KESTRUNE", w / 2.0, 112, 52, 10)
    g = cairo.LinearGradient(0, 62, 0, 116)
    g.add_color_stop_rgba(0, 1, 1, 1, 1)
    g.add_color_stop_rgba(1, 0.78, 0.86, 1.0, 1)
    c.set_source(g)
    c.fill()
    c.set_source(hgrad(w / 2.0 - 70, w / 2.0 + 70, ACCENT, CYAN))
    rrect(c, w / 2.0 - 70, 128, 140, 3, 1.5)
    c.fill()
    c.reset_clip()
    rrect(c, 0.5, 0.5, w - 1, h - 1, 11.5)
    c.set_source_rgba(1, 1, 1, 0.12)
    c.set_line_width(1)
    c.stroke()
    return s


def launcher_mark(c, x, y, size):
    """The launcher's mark: a rounded tile with a play chevron."""
    rrect(c, x, y, size, size, size * 0.28)
    c.set_source(vgrad(y, y + size, ACCENT_LIGHT, ACCENT_DARK))
    c.fill()
    c.move_to(x + size * 0.40, y + size * 0.30)
    c.line_to(x + size * 0.70, y + size * 0.50)
    c.line_to(x + size * 0.40, y + size * 0.70)
    c.close_path()
    c.set_source_rgba(1, 1, 1, 1)
    c.fill()


def uninstall_bg():
    w, h = 760, 424
    s, c = panel_base(w, h, 12, glows=[(760, 0, 420, ACCENT, 0.22), (0, 424, 300, CYAN, 0.05)])
    launcher_mark(c, 30, 16, 24)
    c.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    c.set_font_size(14)
    c.move_to(64, 33)
    c.set_source_rgba(1, 1, 1, 0.82)
    c.show_text("OLVARIS")
    # Hairline between the question and the choices.
    c.set_source(hgrad(46, 726, WHITE, WHITE, 0.0))
    g = cairo.LinearGradient(46, 0, 726, 0)
    g.add_color_stop_rgba(0, 1, 1, 1, 0.10)
    g.add_color_stop_rgba(1, 1, 1, 1, 0.0)
    c.set_source(g)
    c.rectangle(46, 300, 680, 1)
    c.fill()
    return s


def main():
    L, U, S, N = "KXLauncher", "KXUpdate", "KXSetup", "KXUninstall"

    # Loading dialog and alert: shared by the launcher and the updater.
    for prog in (L, U):
        save(loading_bg(), prog, "item_loading_bg.png")
        save(progress_track(306, 6), prog, "item_loading_progress_bg.png")
        save(progress_fill(306, 6), prog, "item_loading_progress_fg.png")
        save(progress_head(12), prog, "item_loading_progress_header.png")
    for prog in (L, U, S, N):
        save(alert_bg(), prog, "item_alert_dlg_bg.png")
        save(alert_close(30, 20, False), prog, "item_alert_dlg_btn_close_nor.png")
        save(alert_close(30, 20, True), prog, "item_alert_dlg_btn_close_hover.png")
        save(accent_button(107, 32, 8), prog, "item_alert_dlg_btn_confirm.png")

    # Launcher main window frame and tray menu.
    save(main_launcher_bg(), L, "item_main_dlg_bg.png")
    for state, hover in (("nor", False), ("hover", True)):
        save(title_close(30, hover), L, "item_main_dlg_btn_close_%s.png" % state)
        save(title_mini(30, hover), L, "item_main_dlg_btn_mini_%s.png" % state)
        save(title_setting(30, hover), L, "item_main_dlg_btn_setting_%s.png" % state)
    save(tray_restore(16), L, "item_tray_restore.png")
    save(tray_exit(16), L, "item_tray_exit.png")
    save(tray_cap(110, 6, True), L, "item_tray_menu_bg_top.png")
    save(tray_middle(110, 4), L, "item_tray_menu_bg_middle.png")
    save(tray_cap(110, 6, False), L, "item_tray_menu_bg_bottom.png")

    # Setup and uninstaller main dialogs.
    save(setup_bg(), S, "item_main_dlg_bg.png")
    save(uninstall_bg(), N, "item_main_dlg_bg.png")
    for prog, box in ((S, 17), (N, 24)):
        save(title_close(25, True), prog, "item_btn_close_hover.png")
        save(title_close(25, False), prog, "item_btn_close_nor.png")
        save(title_mini(25, False), prog, "item_btn_mini_nor.png")
        save(title_mini(25, True), prog, "item_btn_mini_hover.png")
        save(checkbox(box, True), prog, "item_btn_checked.png")
        save(checkbox(box, False), prog, "item_btn_uncheck.png")
        save(progress_track(680, 6), prog, "item_main_dlg_progress_bg.png")
        save(progress_fill(680, 6), prog, "item_main_dlg_progress_fg.png")
        save(progress_head(10), prog, "item_main_dlg_progress_header.png")
        save(progress_shape(680, 10, 6), prog, "item_main_dlg_progress_regn.png")
    save(accent_button(160, 48, 10), S, "item_btn_main_dlg_install.png")
    save(path_panel(684, 43), S, "item_install_path_dlg_bg.png")
    save(folder_icon(21, 18, False), S, "item_install_path_dlg_btn_browse_path_nor.png")
    save(folder_icon(21, 18, True), S, "item_install_path_dlg_btn_browse_path_hover.png")
    save(accent_button(160, 48, 10), N, "item_btn_main_dlg_type1.png")
    save(quiet_button(160, 48, 10), N, "item_btn_main_dlg_type2.png")
    return 0


if __name__ == "__main__":
    sys.exit(main())
