"""A rectangle on the screen, in pixels."""
from dataclasses import dataclass


@dataclass(frozen=True)
class Rect:
    x: int
    y: int
    w: int
    h: int

    @property
    def right(self):
        return self.x + self.w

    @property
    def bottom(self):
        return self.y + self.h

    def overlaps(self, other):
        return (self.x < other.right and other.x < self.right
                and self.y < other.bottom and other.y < self.bottom)

    def bottom_rows(self, rows):
        """The last rows of this rectangle, as wide as it."""
        return Rect(self.x, self.bottom - rows, self.w, rows)

    def above(self, rows):
        """A strip of rows standing on this rectangle's top, as wide as it."""
        return Rect(self.x, self.y - rows, self.w, rows)

    def __str__(self):
        return f"{self.x},{self.y},{self.w},{self.h}"

    def size(self):
        return (self.w, self.h)
