// The user's clicks and keys on the webview, through the X server's input
// (XTest): to WebKit they are the user's.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// Last: Xlib defines macros (None, Bool) that the headers above use as names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace e2e {

// Where a point of the webview is on the screen.
struct ScreenPoint {
  int x, y;
};
inline ScreenPoint on_screen(WebKitWebView* view, int x, int y) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  int in_window_x = 0, in_window_y = 0, origin_x = 0, origin_y = 0;
  gtk_widget_translate_coordinates(GTK_WIDGET(view), toplevel, x, y, &in_window_x, &in_window_y);
  gdk_window_get_origin(gtk_widget_get_window(toplevel), &origin_x, &origin_y);
  return {origin_x + in_window_x, origin_y + in_window_y};
}

// A click of the first button at a point of the screen.
inline void click_at(ScreenPoint p) {
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  XTestFakeMotionEvent(x, -1, p.x, p.y, CurrentTime);
  XTestFakeButtonEvent(x, 1, True, CurrentTime);
  XTestFakeButtonEvent(x, 1, False, CurrentTime);
  XSync(x, False);
  XCloseDisplay(x);
}

// Return, with the pointer over a point of the screen.
inline void press_return(ScreenPoint over) {
  Display* x = XOpenDisplay(nullptr);
  ASSERT_NE(x, nullptr);
  XTestFakeMotionEvent(x, -1, over.x, over.y, CurrentTime);
  const KeyCode key = XKeysymToKeycode(x, XK_Return);
  XTestFakeKeyEvent(x, key, True, CurrentTime);
  XTestFakeKeyEvent(x, key, False, CurrentTime);
  XSync(x, False);
  XCloseDisplay(x);
}

}  // namespace e2e
