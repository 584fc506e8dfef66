"""The X server's state, read through its own protocol (python3-xlib):
windows, their properties and geometry, the work area, monitors, focus,
grabs and pixels."""
import struct
import zlib

from Xlib import X as XC, Xatom, display, error
from Xlib.ext import randr

from .rect import Rect

ANY_DESKTOP = 0xFFFFFFFF


class Image:
    """Pixels read from the screen: rows of (r, g, b)."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb  # rgb: bytes, 3 per pixel

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])

    def crop(self, area):
        rows = [self.rgb[3 * ((area.y + r) * self.width + area.x):3 * ((area.y + r) * self.width + area.right)]
                for r in range(area.h)]
        return Image(area.w, area.h, b"".join(rows))

    def pixels(self):
        rgb = self.rgb
        return (rgb[i:i + 3] for i in range(0, len(rgb), 3))

    def differing_pixels(self, other):
        """How many pixels differ; -1 for images of different sizes."""
        if (self.width, self.height) != (other.width, other.height):
            return -1
        if self.rgb == other.rgb:
            return 0
        return sum(1 for a, b in zip(self.pixels(), other.pixels()) if a != b)

    def colours(self):
        return len(set(self.pixels()))

    def _dark_mask(self):
        # Darker than a quarter of full brightness (Rec. 709 luma): the text.
        rgb = self.rgb
        limit = 0.25 * 255
        return [0.2126 * rgb[i] + 0.7152 * rgb[i + 1] + 0.0722 * rgb[i + 2] <= limit
                for i in range(0, len(rgb), 3)]

    def dark_pixels(self):
        return sum(self._dark_mask())

    def dark_columns(self):
        """Per column, how many of its pixels are dark (text)."""
        mask = self._dark_mask()
        return [sum(mask[y * self.width + x] for y in range(self.height)) for x in range(self.width)]

    def row(self, y):
        return [self.pixel(x, y) for x in range(self.width)]

    def text_width(self):
        """The width of the box around the dark pixels (0 without any)."""
        mask = self._dark_mask()
        columns = [x for x in range(self.width) if any(mask[y * self.width + x] for y in range(self.height))]
        return columns[-1] - columns[0] + 1 if columns else 0

    def grey(self):
        """One byte of brightness per pixel (Rec. 709 luma)."""
        rgb = self.rgb
        return bytes(int(0.2126 * rgb[i] + 0.7152 * rgb[i + 1] + 0.0722 * rgb[i + 2] + 0.5)
                     for i in range(0, len(rgb), 3))

    def save_png(self, path):
        raw = b"".join(b"\0" + self.rgb[3 * self.width * y:3 * self.width * (y + 1)] for y in range(self.height))

        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data
                    + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n"
                    + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


class X:
    """One connection to a display."""

    def __init__(self, name=None):
        self.display = display.Display(name)
        self.root = self.display.screen().root
        self._atoms = {}

    def close(self):
        self.display.close()

    def atom(self, name):
        if name not in self._atoms:
            self._atoms[name] = self.display.intern_atom(name)
        return self._atoms[name]

    def window(self, wid):
        return self.display.create_resource_object("window", wid)

    # Properties ---------------------------------------------------------
    def property(self, wid, name, kind=XC.AnyPropertyType):
        """The property's values (a list of numbers, or bytes), None when unset."""
        reply = self.window(wid).get_full_property(self.atom(name), kind)
        return None if reply is None else reply.value

    def numbers(self, wid, name):
        value = self.property(wid, name)
        return None if value is None or isinstance(value, (bytes, str)) else list(value)

    def atoms(self, wid, name):
        return [self.display.get_atom_name(a) for a in (self.numbers(wid, name) or [])]

    def net_wm_state(self, wid):
        return self.atoms(wid, "_NET_WM_STATE")

    def window_type(self, wid):
        return self.atoms(wid, "_NET_WM_WINDOW_TYPE")

    def strut(self, wid):
        """_NET_WM_STRUT_PARTIAL (12 numbers), else _NET_WM_STRUT (4), else None."""
        for name in ("_NET_WM_STRUT_PARTIAL", "_NET_WM_STRUT"):
            value = self.numbers(wid, name)
            if value:
                return value
        return None

    def name(self, wid):
        value = self.property(wid, "_NET_WM_NAME")
        if value is None:
            value = self.property(wid, "WM_NAME")
        if value is None:
            return None
        return value.decode("utf-8", "replace") if isinstance(value, bytes) else value

    def wm_class(self, wid):
        value = self.property(wid, "WM_CLASS", Xatom.STRING)
        return [] if value is None else [p.decode("latin-1") for p in bytes(value).split(b"\0") if p]

    def pid(self, wid):
        value = self.numbers(wid, "_NET_WM_PID")
        return value[0] if value else None

    # Windows ------------------------------------------------------------
    def all_windows(self):
        """Every window under the root, parents before children."""
        found, stack = [], [self.root]
        while stack:
            try:
                children = stack.pop().query_tree().children
            except error.XError:
                continue
            for child in children:
                found.append(child.id)
            stack.extend(reversed(children))
        return found

    def viewable(self, wid):
        try:
            return self.window(wid).get_attributes().map_state == XC.IsViewable
        except error.XError:
            return False

    def override_redirect(self, wid):
        return bool(self.window(wid).get_attributes().override_redirect)

    def geometry(self, wid):
        """Where the window's outer edge sits on the screen, as xwininfo
        reports it (Absolute upper-left, Width, Height)."""
        if not wid:
            raise ValueError("no window")
        window = self.window(wid)
        g = window.get_geometry()
        at = self.root.translate_coords(window, -g.border_width, -g.border_width)
        return Rect(at.x, at.y, g.width, g.height)

    def is_descendant(self, wid, ancestor):
        try:
            while wid and wid != self.root.id:
                if wid == ancestor:
                    return True
                wid = self.window(wid).query_tree().parent.id
        except error.XError:
            pass
        return False

    def search(self, pid=None, name=None, wm_class=None, visible=False):
        """Windows that match every condition given: _NET_WM_PID, the whole
        name, a class or instance name, viewable."""
        found = []
        for wid in self.all_windows():
            try:
                if pid is not None and self.pid(wid) != pid:
                    continue
                if name is not None and self.name(wid) != name:
                    continue
                if wm_class is not None and wm_class not in self.wm_class(wid):
                    continue
                if visible and not self.viewable(wid):
                    continue
            except error.XError:
                continue
            found.append(wid)
        return found

    # The desktop --------------------------------------------------------
    def screen_size(self):
        g = self.root.get_geometry()
        return (g.width, g.height)

    def work_areas(self):
        """Every workspace's work area."""
        value = self.numbers(self.root.id, "_NET_WORKAREA") or []
        return [Rect(*value[i:i + 4]) for i in range(0, len(value) - 3, 4)]

    def work_area(self):
        areas = self.work_areas()
        return areas[0] if areas else None

    def current_desktop(self):
        value = self.numbers(self.root.id, "_NET_CURRENT_DESKTOP")
        return value[0] if value else None

    def stacking(self):
        return self.numbers(self.root.id, "_NET_CLIENT_LIST_STACKING") or []

    def active_window(self):
        value = self.numbers(self.root.id, "_NET_ACTIVE_WINDOW")
        return value[0] if value else None

    def wm_is_up(self):
        value = self.numbers(self.root.id, "_NET_SUPPORTING_WM_CHECK")
        return bool(value and value[0])

    def monitors(self):
        """RandR monitors as (Rect, primary)."""
        reply = self.root.xrandr_get_monitors(is_active=True)
        return [(Rect(m.x, m.y, m.width_in_pixels, m.height_in_pixels), bool(m.primary)) for m in reply.monitors]

    def primary_monitor(self):
        """The primary monitor; the whole screen unless RandR says otherwise."""
        for area, primary in self.monitors():
            if primary:
                return area
        return Rect(0, 0, *self.screen_size())

    def connected_output(self):
        resources = self.root.xrandr_get_screen_resources()
        for output in resources.outputs:
            info = self.display.xrandr_get_output_info(output, resources.config_timestamp)
            if info.connection == randr.Connected:
                return info.name
        return None

    def mode_names(self):
        """The names of the screen's RandR modes ("1920x1080"...)."""
        resources = self.root.xrandr_get_screen_resources()
        names, at, found = resources.mode_names, 0, []
        for mode in resources.modes:
            found.append(names[at:at + mode.name_length])
            at += mode.name_length
        return [n.decode() if isinstance(n, bytes) else n for n in found]

    def xsettings_owned(self):
        """An XSETTINGS manager owns the screen's settings selection."""
        selection = self.atom(f"_XSETTINGS_S{self.display.get_default_screen()}")
        return self.display.get_selection_owner(selection) != XC.NONE

    # Input --------------------------------------------------------------
    def focus(self):
        """The window with the keyboard focus, taken up to its client window
        (the one the window manager manages, with WM_STATE)."""
        focus = self.display.get_input_focus().focus
        wid = focus if isinstance(focus, int) else focus.id
        probe = wid
        try:
            while probe and probe != self.root.id:
                if self.property(probe, "WM_STATE") is not None:
                    return probe
                probe = self.window(probe).query_tree().parent.id
        except error.XError:
            pass
        return wid

    def has_focus(self, wid):
        """The window, or one inside it, has the keyboard focus."""
        focus = self.display.get_input_focus().focus
        focus = focus if isinstance(focus, int) else focus.id
        return self.focus() == wid or self.is_descendant(focus, wid)

    def pointer_free(self):
        """No client holds the pointer (a popup takes it while it is open):
        a grab of our own succeeds, and is let go at once. The keyboard is
        not probed: a window manager takes the focus change a keyboard grab
        reports for a change of focus, and moves the focus itself."""
        pointer = self.root.grab_pointer(False, XC.ButtonPressMask, XC.GrabModeAsync, XC.GrabModeAsync,
                                         XC.NONE, XC.NONE, XC.CurrentTime)
        if pointer == XC.GrabSuccess:
            self.display.ungrab_pointer(XC.CurrentTime)
        self.display.sync()
        return pointer == XC.GrabSuccess

    # Pixels -------------------------------------------------------------
    def shot(self, area=None):
        """The screen's pixels in an area (the whole screen by default)."""
        w, h = self.screen_size()
        if area is None:
            area = Rect(0, 0, w, h)
        # What lies off the screen is left out, as a crop of a screenshot would.
        left, top = max(area.x, 0), max(area.y, 0)
        area = Rect(left, top, min(area.right, w) - left, min(area.bottom, h) - top)
        reply = self.root.get_image(area.x, area.y, area.w, area.h, XC.ZPixmap, 0xFFFFFFFF)
        data = reply.data if isinstance(reply.data, bytes) else reply.data.encode("latin-1")
        stride = len(data) // area.h if area.h else 0
        if stride < 4 * area.w:
            raise RuntimeError(f"unexpected image format: {stride} bytes a row for {area.w} pixels")
        rgb = bytearray(3 * area.w * area.h)
        for y in range(area.h):
            row = data[y * stride:y * stride + 4 * area.w]
            out = rgb[3 * area.w * y:3 * area.w * (y + 1)]
            out[0::3] = row[2::4]
            out[1::3] = row[1::4]
            out[2::3] = row[0::4]
            rgb[3 * area.w * y:3 * area.w * (y + 1)] = out
        return Image(area.w, area.h, bytes(rgb))

    # A panel of the test's own ---------------------------------------------
    def make_panel(self, rect, strut):
        """Maps a dock window at rect that reserves strut (the 12 numbers of
        _NET_WM_STRUT_PARTIAL); returns its id."""
        window = self.root.create_window(rect.x, rect.y, rect.w, rect.h, 0, self.display.screen().root_depth,
                                         background_pixel=self.display.screen().black_pixel,
                                         override_redirect=False)
        window.change_property(self.atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32,
                               [self.atom("_NET_WM_WINDOW_TYPE_DOCK")])
        self.set_strut(window.id, strut)
        window.map()
        self.display.sync()
        return window.id

    def set_strut(self, wid, strut):
        """Gives a window _NET_WM_STRUT_PARTIAL and _NET_WM_STRUT, or takes
        them away (strut None)."""
        window = self.window(wid)
        for name, values in (("_NET_WM_STRUT_PARTIAL", strut), ("_NET_WM_STRUT", strut and strut[:4])):
            if values is None:
                window.delete_property(self.atom(name))
            else:
                window.change_property(self.atom(name), Xatom.CARDINAL, 32, values)
        self.display.sync()

    def set_root_string(self, name, text):
        self.root.change_property(self.atom(name), Xatom.STRING, 8, text.encode())
        self.display.sync()

    def remove_root_property(self, name):
        self.root.delete_property(self.atom(name))
        self.display.sync()
