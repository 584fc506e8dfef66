"""The panels of a desktop, read from the X server."""


class Panels:
    """The windows other than the bar that reserve an edge of the screen
    (panels), and the docks that reserve nothing (a panel that hides
    itself); slow on a busy desktop, so it keeps what it found last."""

    def __init__(self, x):
        self.x = x
        self.panels = None
        self.quiet_docks = []

    def scan(self, bar):
        x = self.x
        self.panels, self.quiet_docks = [], []
        for wid in x.all_windows():
            if wid == bar:
                continue
            try:
                if x.strut(wid) is not None:
                    if x.viewable(wid):
                        self.panels.append(wid)
                elif ("_NET_WM_WINDOW_TYPE_DOCK" in x.window_type(wid)
                      and x.property(wid, "_PLAT_DOCK_ORDER") is None):
                    self.quiet_docks.append(wid)
            except Exception:
                continue

    def current(self, bar):
        if self.panels is None:
            self.scan(bar)
        return self.panels
