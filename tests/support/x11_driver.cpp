#include "tests/support/x11_driver.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

namespace tessaline::xdrive {

namespace {

using Clock = std::chrono::steady_clock;

// Windows come and go while we walk the tree; a vanished one must not end the test process.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

void pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A server left without clients resets, and drops every connection that arrives meanwhile (Xvfb does so unless
// started with -noreset): a test's first connection may meet the reset that the previous test's exit set off.
Display* openDisplay() {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return nullptr;
    Display* d = nullptr;
    waitUntil([&] { return (d = XOpenDisplay(nullptr)) != nullptr; }, Timeout(10000));
    return d;
}

std::vector<char32_t> decodeUtf8(const std::string& s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        if (n == 9 || i + n >= s.size() + (n == 0)) throw DriverError("type: the text is not UTF-8");
        char32_t cp = n == 0 ? c : (c & (0x3F >> n));
        for (std::size_t k = 1; k <= n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += n + 1;
    }
    return out;
}

KeySym keysymFor(char32_t cp) {
    if (cp == U'\n' || cp == U'\r') return XK_Return;
    if (cp == U'\t') return XK_Tab;
    if ((cp >= 0x20 && cp < 0x7F) || (cp >= 0xA0 && cp <= 0xFF)) return KeySym(cp);
    return KeySym(0x01000000 | cp);
}

}  // namespace

struct X11Driver::Impl {
    Display* dpy = nullptr;
    Window root = 0;
    Atom netWmName = 0, utf8String = 0, wmType = 0, wmTypeDialog = 0;
    Atom xdndAware = 0, xdndSelection = 0, xdndEnter = 0, xdndPosition = 0, xdndStatus = 0, xdndDrop = 0,
         xdndFinished = 0, xdndLeave = 0, xdndActionCopy = 0, xdndTypeList = 0, uriListAtom = 0, targets = 0;

    Atom atom(const char* name) { return XInternAtom(dpy, name, False); }

    std::optional<std::string> property(Window w, Atom prop, Atom type) {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, w, prop, 0, 1 << 20, False, type, &actual, &format, &count, &after, &data) !=
                Success ||
            actual == None) {
            if (data) XFree(data);
            return std::nullopt;
        }
        std::string out;
        if (format == 8 && data) out.assign(reinterpret_cast<char*>(data), count);
        if (format == 32 && data) out.assign(reinterpret_cast<char*>(data), count * sizeof(long));
        if (data) XFree(data);
        return out;
    }

    std::optional<std::string> titleOf(Window w) {
        if (auto t = property(w, netWmName, utf8String)) return t;
        return property(w, XA_WM_NAME, AnyPropertyType);
    }

    bool viewable(Window w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(dpy, w, &a) && a.map_state == IsViewable;
    }

    bool isDialog(Window w) {
        const auto types = property(w, wmType, XA_ATOM);
        if (!types) return false;
        for (std::size_t i = 0; i + sizeof(long) <= types->size(); i += sizeof(long)) {
            long a = 0;
            std::memcpy(&a, types->data() + i, sizeof(long));
            if (Atom(a) == wmTypeDialog) return true;
        }
        return false;
    }

    void walk(Window w, std::vector<WindowInfo>& out) {
        Window rootRet = 0, parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(dpy, w, &rootRet, &parent, &children, &n)) return;
        for (unsigned int i = 0; i < n; ++i) {
            if (auto t = titleOf(children[i])) out.push_back({children[i], *t, viewable(children[i])});
            walk(children[i], out);
        }
        if (children) XFree(children);
    }

    std::optional<WindowId> find(const std::string& title, Timeout timeout, bool dialogOnly) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            std::vector<WindowInfo> all;
            walk(root, all);
            for (const auto& w : all)
                if (w.viewable && w.title == title && (!dialogOnly || isDialog(Window(w.id)))) return w.id;
            if (Clock::now() >= deadline) return std::nullopt;
            pause(20);
        }
    }

    void sendClient(Window target, Atom type, long l0, long l1, long l2, long l3, long l4) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.display = dpy;
        ev.xclient.window = target;
        ev.xclient.message_type = type;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = l0;
        ev.xclient.data.l[1] = l1;
        ev.xclient.data.l[2] = l2;
        ev.xclient.data.l[3] = l3;
        ev.xclient.data.l[4] = l4;
        XSendEvent(dpy, target, False, NoEventMask, &ev);
        XFlush(dpy);
    }

    // Handles events until `match` accepts one or the deadline passes; selection requests are served meanwhile.
    bool waitFor(Clock::time_point deadline, const std::function<bool(XEvent&)>& match,
                 const std::function<void(XEvent&)>& serve) {
        for (;;) {
            while (XPending(dpy)) {
                XEvent ev;
                XNextEvent(dpy, &ev);
                if (ev.type == SelectionRequest) serve(ev);
                if (match(ev)) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, int(std::min<long long>(left.count(), 50)));
        }
    }

    // A server timestamp: selection owners and XDND messages should carry a real one rather than CurrentTime.
    Time serverTime(Window w) {
        XSelectInput(dpy, w, PropertyChangeMask);
        const Atom stamp = atom("TESSALINE_XDRIVE_STAMP");
        XChangeProperty(dpy, w, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
        XEvent ev;
        XWindowEvent(dpy, w, PropertyChangeMask, &ev);
        return ev.xproperty.time;
    }

    void fakeKey(KeyCode code, bool down) {
        XTestFakeKeyEvent(dpy, code, down, CurrentTime);
        XSync(dpy, False);
    }

    void pressKeysym(KeySym sym, bool down, bool up) {
        int minCode = 0, maxCode = 0;
        XDisplayKeycodes(dpy, &minCode, &maxCode);
        int perCode = 0;
        KeySym* map = XGetKeyboardMapping(dpy, KeyCode(minCode), maxCode - minCode + 1, &perCode);
        int code = 0, column = -1, spare = 0;
        for (int k = minCode; k <= maxCode && column < 0; ++k) {
            const KeySym* row = map + (k - minCode) * perCode;
            bool empty = true;
            for (int c = 0; c < perCode; ++c) {
                if (row[c] != NoSymbol) empty = false;
                if (c < 2 && row[c] == sym) {
                    code = k;
                    column = c;
                    break;
                }
            }
            if (empty && !spare) spare = k;
        }
        XFree(map);

        if (column < 0) {
            if (!spare) throw DriverError("no key for keysym and no spare keycode to bind it");
            KeySym both[2] = {sym, sym};
            XChangeKeyboardMapping(dpy, spare, 2, both, 1);
            XSync(dpy, False);
            code = spare;
            column = 0;
        }
        const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
        if (down) {
            if (column == 1) fakeKey(shift, true);
            fakeKey(KeyCode(code), true);
        }
        if (up) {
            fakeKey(KeyCode(code), false);
            if (column == 1) fakeKey(shift, false);
        }
    }

    KeySym named(const std::string& name) {
        const KeySym sym = XStringToKeysym(name.c_str());
        if (sym == NoSymbol) throw DriverError("unknown key name: " + name);
        return sym;
    }
};

bool waitUntil(const std::function<bool()>& condition, Timeout timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (Clock::now() >= deadline) return false;
        pause(10);
    }
}

bool Screenshot::hasDarkPixel(int threshold) const {
    for (const Rgb& p : pixels)
        if (p.r < threshold && p.g < threshold && p.b < threshold) return true;
    return false;
}

bool Screenshot::writePpm(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    const bool ok = std::fwrite(pixels.data(), 3, pixels.size(), f) == pixels.size();
    return std::fclose(f) == 0 && ok;
}

X11Driver::X11Driver() : impl_(std::make_unique<Impl>()) {
    auto& m = *impl_;
    m.dpy = openDisplay();
    if (!m.dpy) throw DriverError("cannot open the X display (is DISPLAY set?)");
    XSetErrorHandler(ignoreXError);
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(m.dpy, &ev, &err, &major, &minor)) {
        XCloseDisplay(m.dpy);
        throw DriverError("the X server lacks the XTEST extension");
    }
    m.root = DefaultRootWindow(m.dpy);
    m.netWmName = m.atom("_NET_WM_NAME");
    m.utf8String = m.atom("UTF8_STRING");
    m.wmType = m.atom("_NET_WM_WINDOW_TYPE");
    m.wmTypeDialog = m.atom("_NET_WM_WINDOW_TYPE_DIALOG");
    m.xdndAware = m.atom("XdndAware");
    m.xdndSelection = m.atom("XdndSelection");
    m.xdndEnter = m.atom("XdndEnter");
    m.xdndPosition = m.atom("XdndPosition");
    m.xdndStatus = m.atom("XdndStatus");
    m.xdndDrop = m.atom("XdndDrop");
    m.xdndFinished = m.atom("XdndFinished");
    m.xdndLeave = m.atom("XdndLeave");
    m.xdndActionCopy = m.atom("XdndActionCopy");
    m.xdndTypeList = m.atom("XdndTypeList");
    m.uriListAtom = m.atom("text/uri-list");
    m.targets = m.atom("TARGETS");
}

X11Driver::~X11Driver() {
    if (impl_->dpy) XCloseDisplay(impl_->dpy);
}

bool X11Driver::displayAvailable() {
    static Display* const held = openDisplay();
    return held != nullptr;
}

std::vector<WindowInfo> X11Driver::listWindows() {
    std::vector<WindowInfo> out;
    impl_->walk(impl_->root, out);
    return out;
}

std::optional<WindowId> X11Driver::findWindow(const std::string& title, Timeout timeout) {
    return impl_->find(title, timeout, false);
}

WindowId X11Driver::focusDialog(const std::string& title, Timeout timeout) {
    const auto w = findDialog(title, timeout);
    if (!w) throw DriverError("no dialog titled " + title);
    focus(*w);
    return *w;
}

std::optional<WindowId> X11Driver::findDialog(const std::string& title, Timeout timeout) {
    return impl_->find(title, timeout, true);
}

bool X11Driver::waitClosed(WindowId window, Timeout timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (!impl_->viewable(Window(window))) return true;
        if (Clock::now() >= deadline) return false;
        pause(20);
    }
}

std::string X11Driver::title(WindowId window) { return impl_->titleOf(Window(window)).value_or(""); }

Geometry X11Driver::geometry(WindowId window) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(impl_->dpy, Window(window), &a)) throw DriverError("geometry: no such window");
    Geometry g;
    g.width = a.width;
    g.height = a.height;
    Window child = 0;
    XTranslateCoordinates(impl_->dpy, Window(window), impl_->root, 0, 0, &g.x, &g.y, &child);
    return g;
}

Screenshot X11Driver::grab(WindowId window) {
    const Geometry g = geometry(window);
    // XGetImage refuses a rectangle that leaves the screen: keep to the part of the client area on it.
    XWindowAttributes r{};
    XGetWindowAttributes(impl_->dpy, impl_->root, &r);
    const int width = std::min(g.width, r.width - g.x), height = std::min(g.height, r.height - g.y);
    if (g.x < 0 || g.y < 0 || width <= 0 || height <= 0) throw DriverError("grab: the window is off the screen");
    XImage* img = XGetImage(impl_->dpy, Window(window), 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!img) throw DriverError("grab: XGetImage failed (is the window mapped?)");
    const auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint8_t {
        if (!mask) return 0;
        int shift = 0;
        while (!((mask >> shift) & 1)) ++shift;
        const unsigned long max = mask >> shift;
        return std::uint8_t(((pixel & mask) >> shift) * 255 / max);
    };
    Screenshot s;
    s.width = width;
    s.height = height;
    s.pixels.resize(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            s.pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] = {
                channel(p, img->red_mask), channel(p, img->green_mask), channel(p, img->blue_mask)};
        }
    XDestroyImage(img);
    return s;
}

std::optional<Screenshot> X11Driver::waitForPicture(WindowId window, Timeout timeout,
                                                   const std::function<bool(const Screenshot&)>& accept) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (!impl_->viewable(Window(window))) return std::nullopt;
        // The window may go between the check and the grab.
        try {
            Screenshot shot = grab(window);
            if (accept(shot)) return shot;
        } catch (const DriverError&) {
            if (!impl_->viewable(Window(window))) return std::nullopt;
            throw;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        pause(20);
    }
}

std::optional<Screenshot> X11Driver::waitSettled(WindowId window, Timeout timeout, Timeout quiet) {
    std::optional<Screenshot> last;
    auto since = Clock::now();
    return waitForPicture(window, timeout, [&](const Screenshot& shot) {
        const auto now = Clock::now();
        if (!last || last->width != shot.width || last->height != shot.height || last->pixels != shot.pixels) {
            last = shot;
            since = now;
            return false;
        }
        return now - since >= quiet;
    });
}

void X11Driver::focus(WindowId window) {
    XRaiseWindow(impl_->dpy, Window(window));
    XSetInputFocus(impl_->dpy, Window(window), RevertToPointerRoot, CurrentTime);
    XSync(impl_->dpy, False);
}

void X11Driver::key(const std::string& name) { impl_->pressKeysym(impl_->named(name), true, true); }
void X11Driver::keyDown(const std::string& name) { impl_->pressKeysym(impl_->named(name), true, false); }
void X11Driver::keyUp(const std::string& name) { impl_->pressKeysym(impl_->named(name), false, true); }

void X11Driver::type(const std::string& utf8) {
    for (char32_t cp : decodeUtf8(utf8)) {
        impl_->pressKeysym(keysymFor(cp), true, true);
        pause(5);
    }
}

void X11Driver::movePointer(int rootX, int rootY) {
    XTestFakeMotionEvent(impl_->dpy, DefaultScreen(impl_->dpy), rootX, rootY, CurrentTime);
    XSync(impl_->dpy, False);
}

void X11Driver::movePointer(WindowId window, int x, int y) {
    const Geometry g = geometry(window);
    movePointer(g.x + x, g.y + y);
}

void X11Driver::buttonDown(int button) {
    XTestFakeButtonEvent(impl_->dpy, unsigned(button), True, CurrentTime);
    XSync(impl_->dpy, False);
}

void X11Driver::buttonUp(int button) {
    XTestFakeButtonEvent(impl_->dpy, unsigned(button), False, CurrentTime);
    XSync(impl_->dpy, False);
}

void X11Driver::click(int button) {
    buttonDown(button);
    pause(10);
    buttonUp(button);
}

void X11Driver::scroll(int notches) {
    const int button = notches > 0 ? 5 : 4;
    for (int i = 0; i < (notches > 0 ? notches : -notches); ++i) {
        click(button);
        pause(10);
    }
}

void X11Driver::sync() { XSync(impl_->dpy, False); }

std::string uriList(const std::vector<std::string>& paths) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const auto& p : paths) {
        out += "file://";
        for (unsigned char c : p) {
            if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
                out += char(c);
            } else {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
        }
        out += "\r\n";
    }
    return out;
}

void X11Driver::dropFiles(WindowId targetId, const std::vector<std::string>& paths, int x, int y, Timeout timeout) {
    auto& m = *impl_;
    const Window target = Window(targetId);
    const auto deadline = Clock::now() + timeout;

    const auto aware = m.property(target, m.xdndAware, XA_ATOM);
    if (!aware || aware->size() < sizeof(long)) throw DriverError("drop: the target window is not XdndAware");
    long theirVersion = 0;
    std::memcpy(&theirVersion, aware->data(), sizeof(long));
    const long version = std::min<long>(theirVersion, 5);
    if (version < 3) throw DriverError("drop: the target speaks XDND version " + std::to_string(theirVersion));

    // The source window: never mapped, it only owns the selection and receives the target's replies.
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    const Window source = XCreateWindow(m.dpy, m.root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                                        CopyFromParent, CWOverrideRedirect, &attrs);
    struct Destroy {
        Display* d;
        Window w;
        ~Destroy() {
            XDestroyWindow(d, w);
            XFlush(d);
        }
    } destroyLater{m.dpy, source};

    const Time time = m.serverTime(source);
    XSetSelectionOwner(m.dpy, m.xdndSelection, source, time);
    if (XGetSelectionOwner(m.dpy, m.xdndSelection) != source) throw DriverError("drop: cannot own XdndSelection");
    const long typeList[] = {long(m.uriListAtom)};
    XChangeProperty(m.dpy, source, m.xdndTypeList, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(typeList), 1);

    const std::string data = uriList(paths);
    bool served = false;
    const auto serve = [&](XEvent& ev) {
        XSelectionRequestEvent& req = ev.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = m.dpy;
        reply.xselection.requestor = req.requestor;
        reply.xselection.selection = req.selection;
        reply.xselection.target = req.target;
        reply.xselection.time = req.time;
        const Atom prop = req.property == None ? req.target : req.property;
        reply.xselection.property = None;
        if (req.selection == m.xdndSelection && req.target == m.uriListAtom) {
            XChangeProperty(m.dpy, req.requestor, prop, m.uriListAtom, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
            reply.xselection.property = prop;
            served = true;
        } else if (req.selection == m.xdndSelection && req.target == m.targets) {
            const long list[] = {long(m.targets), long(m.uriListAtom)};
            XChangeProperty(m.dpy, req.requestor, prop, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list), 2);
            reply.xselection.property = prop;
        }
        XSendEvent(m.dpy, req.requestor, False, NoEventMask, &reply);
        XFlush(m.dpy);
    };
    const auto clientFrom = [&](Atom type) {
        return [&, type](XEvent& ev) {
            return ev.type == ClientMessage && ev.xclient.message_type == type &&
                   Window(ev.xclient.data.l[0]) == target;
        };
    };

    const Geometry g = geometry(targetId);
    movePointer(g.x + x, g.y + y);
    m.sendClient(target, m.xdndEnter, long(source), version << 24, long(m.uriListAtom), 0, 0);
    m.sendClient(target, m.xdndPosition, long(source), 0, (long(g.x + x) << 16) | long(g.y + y), long(time),
                 long(m.xdndActionCopy));

    XEvent status{};
    if (!m.waitFor(deadline, [&](XEvent& ev) { return clientFrom(m.xdndStatus)(ev) && (status = ev, true); },
                   serve)) {
        m.sendClient(target, m.xdndLeave, long(source), 0, 0, 0, 0);
        throw DriverError("drop: no XdndStatus from the target");
    }
    if (!(status.xclient.data.l[1] & 1)) {
        m.sendClient(target, m.xdndLeave, long(source), 0, 0, 0, 0);
        throw DriverError("drop: the target does not accept text/uri-list here");
    }

    m.sendClient(target, m.xdndDrop, long(source), 0, long(time), 0, 0);
    XEvent finished{};
    if (!m.waitFor(deadline, [&](XEvent& ev) { return clientFrom(m.xdndFinished)(ev) && (finished = ev, true); },
                   serve))
        throw DriverError(served ? "drop: no XdndFinished from the target"
                                 : "drop: the target never asked for the file list");
    if (!(finished.xclient.data.l[1] & 1)) throw DriverError("drop: the target reports the drop failed");
    if (!served) throw DriverError("drop: finished without reading the file list");
}

}  // namespace tessaline::xdrive
