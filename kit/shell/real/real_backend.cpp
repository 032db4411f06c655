#include "kit/shell/real/real_backend.hpp"

#include <SDL.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <future>
#include <iterator>
#include <thread>
#include <unordered_set>

#include "kit/shell/real/font_lookup.hpp"
#include "kit/shell/real/gl_window.hpp"
#include "kit/shell/real/line_renderer.hpp"
#include "kit/shell/real/gtk_dialogs.hpp"

namespace s3d::real {

namespace {

using Clock = std::chrono::steady_clock;

constexpr float fontPixels = 16.0f;

// --- the panel font ------------------------------------------------------------------------------------------

// Holds glyphs only for the characters the program has shown so far: the Japanese font has thousands, and baking
// them all would cost start-up time and atlas memory. A new character rebuilds the atlas between frames.
class PanelFont {
public:
    PanelFont(const PanelFont&) = delete;
    PanelFont& operator=(const PanelFont&) = delete;
    ~PanelFont() {
        ImGui::GetIO().Fonts->Clear();
        if (mapped_ != nullptr) ::munmap(mapped_, mappedSize_);
    }

    PanelFont() : known_(0x10000, false) {
        const FontFile file = findJapaneseFont();
        if (!file.path.empty()) {
            mapFont(file.path);
            faceIndex_ = file.faceIndex;
        }
        if (mapped_ == nullptr) std::fputs("tessaline: no Japanese font found; captions will miss glyphs\n", stderr);
        for (char16_t c = 0x20; c < 0x7F; ++c) known_[c] = true;
        known_[0xFFFD] = true;
        rebuild();
    }

    // Marks the text's characters as shown; commit() then rebuilds the atlas once for all that were new.
    void add(StringView text) {
        for (char16_t c : text) {
            if (c >= 0xD800 && c < 0xE000) continue;  // outside the 16-bit glyph range ImGui was built with
            if (!known_[c]) {
                known_[c] = true;
                pending_ = true;
            }
        }
    }
    void commit() {
        if (pending_) rebuild();
        pending_ = false;
    }

    ImFont* font() const { return font_; }
    bool textureStale() const { return textureStale_; }
    void textureUploaded() { textureStale_ = false; }

private:
    void rebuild() {
        ImFontAtlas* atlas = ImGui::GetIO().Fonts;
        atlas->Clear();
        ImFontGlyphRangesBuilder builder;
        for (std::size_t c = 1; c < known_.size(); ++c) {
            if (known_[c]) builder.AddChar(ImWchar(c));
        }
        ranges_.clear();
        builder.BuildRanges(&ranges_);
        if (mapped_ == nullptr) {
            font_ = atlas->AddFontDefault();
        } else {
            ImFontConfig config;
            config.FontDataOwnedByAtlas = false;
            config.FontNo = faceIndex_;
            config.OversampleH = 2;
            config.OversampleV = 1;
            config.PixelSnapH = true;
            // ImGui takes the data as writable but only reads it; the mapping stays read-only.
            font_ = atlas->AddFontFromMemoryTTF(mapped_, int(mappedSize_), fontPixels, &config, ranges_.Data);
        }
        atlas->Build();
        textureStale_ = true;
    }

    std::vector<bool> known_;
    bool pending_ = false;
    // Mapped rather than read: only the tables and glyphs the atlas touches are paged in.
    void mapFont(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size > 0) {
            void* p = ::mmap(nullptr, std::size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                mapped_ = p;
                mappedSize_ = std::size_t(st.st_size);
            }
        }
        ::close(fd);
    }

    void* mapped_ = nullptr;
    std::size_t mappedSize_ = 0;
    int faceIndex_ = 0;
    ImVector<ImWchar> ranges_;
    ImFont* font_ = nullptr;
    bool textureStale_ = true;
};

// --- the backend ---------------------------------------------------------------------------------------------

int keyIndex(Key key) { return static_cast<int>(key); }

ImU32 imColor(Color32 c) { return IM_COL32(c.r, c.g, c.b, c.a); }

class RealBackend final : public detail::Backend {
public:
    // Takes over the ImGui context that `font` was built in.
    RealBackend(const GLWindow& w, std::unique_ptr<PanelFont> font)
        : gl_(w), font_(std::move(font)) {
        ImGui_ImplSDL2_InitForOpenGL(gl_.window, gl_.context);
        ImGui_ImplOpenGL3_Init("#version 330 core");
        SDL_AddEventWatch(watchExposes, this);
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0) refreshRate_ = mode.refresh_rate;
    }

    ~RealBackend() override {
        SDL_DelEventWatch(watchExposes, this);
        lines_.reset();
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        font_.reset();
        ImGui::DestroyContext();
        closeGLWindow(gl_);
    }

    bool update(detail::KitState& s) override {
        if (!shown_) {
            SDL_ShowWindow(gl_.window);
            shown_ = true;
        }
        if (!pumpEvents(s)) return false;

        last_.background = s.background;
        last_.camera = s.camera;
        last_.lines = s.lineVertices.size() >= 2;
        if (last_.lines) {
            if (!lines_) lines_ = std::make_unique<LineRenderer>();  // its shaders compile on first use
            lines_->upload(s.lineVertices.data(), s.lineVertices.size());
        }
        // A frame with nothing above the 3D drawing (the very first one) leaves ImGui and its shaders alone.
        last_.imgui = !s.panels.empty() || !s.rects.empty() || !s.printed.empty();
        if (last_.imgui) buildImGui(s);
        drawLastFrame();
        pace();
        swapGLWindow(gl_);
        return true;
    }

    // Everything the last update presented: the uploaded segments and ImGui's draw lists stay until the next one.
    void drawLastFrame() {
        const DrawableSize size = clearDrawable(gl_, last_.background);
        if (last_.lines && lines_) lines_->draw(last_.camera, size.width, size.height);
        if (last_.imgui && ImGui::GetDrawData() != nullptr) ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    }

    // ImGui's draw lists for this frame; drawLastFrame renders them.
    void buildImGui(const detail::KitState& s) {
        coverTexts(s);
        if (font_->textureStale()) {
            if (imguiDeviceReady_) {
                ImGui_ImplOpenGL3_DestroyFontsTexture();
                ImGui_ImplOpenGL3_CreateFontsTexture();
            }
            font_->textureUploaded();  // else the first NewFrame uploads it with the device objects
        }
        ImGui_ImplOpenGL3_NewFrame();
        imguiDeviceReady_ = true;
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        drawOverlay(s);
        for (GUIPanel* panel : s.panels) drawPanel(*panel);
        ImGui::Render();
    }

    void resizeWindow(std::int32_t width, std::int32_t height, bool centre) override {
        SDL_SetWindowSize(gl_.window, width, height);
        if (centre) SDL_SetWindowPosition(gl_.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }

    void setWindowTitle(const String& title) override { SDL_SetWindowTitle(gl_.window, toUtf8(title).c_str()); }

    detail::PanelMetrics panelMetrics() override {
        const ImGuiStyle& style = ImGui::GetStyle();
        detail::PanelMetrics m;
        m.fontHeight = int(std::lround(font_->font()->FontSize));
        m.framePaddingX = int(style.FramePadding.x);
        m.framePaddingY = int(style.FramePadding.y);
        m.itemSpacingX = int(style.ItemSpacing.x);
        m.itemSpacingY = int(style.ItemSpacing.y);
        m.innerSpacingX = int(style.ItemInnerSpacing.x);
        m.windowPaddingX = int(style.WindowPadding.x);
        m.windowPaddingY = int(style.WindowPadding.y);
        return m;
    }

    void prepareText(const GUIPanel& panel) override {
        addTexts(panel);
        font_->commit();
    }

    std::int32_t textWidth(StringView text) override {
        font_->add(text);
        font_->commit();
        const std::string utf8 = toUtf8(text);
        ImFont* font = font_->font();
        const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0.0f, utf8.data(), utf8.data() + utf8.size());
        return std::int32_t(std::floor(size.x + 0.99999f));  // as ImGui rounds a label's width
    }

    std::uint32_t clockMs() override {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
        return static_cast<std::uint32_t>(ms);
    }

    Optional<String> saveFileDialog(const Array<FileFilter>& filters, const String& title,
                                    const String& initialFolder) override {
        auto path = gtk::saveFileDialog(filters, title, initialFolder, [this](bool gone) { keepPainted(gone); });
        afterModal();
        return path;
    }

    void showMessageBox(const String& caption, const String& text) override {
        gtk::showMessageBox(caption, text, [this](bool gone) { keepPainted(gone); });
        afterModal();
    }

private:
    // While a dialog runs its own loop, the window answers the exposes of what the dialog covered with the last
    // frame, so that no ghost of the dialog stays on it. Pumping also keeps the window answering the display. Keys
    // and clicks that reach the window while the dialog is up are meant for no one (a modal dialog's owner takes
    // no input), so they go as they come; what the user does once the dialog has gone is kept.
    void keepPainted(bool dialogGone) {
        exposed_ = false;
        SDL_PumpEvents();
        if (!dialogGone) SDL_FlushEvents(SDL_KEYDOWN, SDL_MOUSEWHEEL);
        if (exposed_) {
            drawLastFrame();
            swapGLWindow(gl_);
        }
    }

    static int SDLCALL watchExposes(void* self, SDL_Event* e) {
        if (e->type == SDL_WINDOWEVENT && e->window.event == SDL_WINDOWEVENT_EXPOSED)
            static_cast<RealBackend*>(self)->exposed_ = true;
        return 0;
    }

    // The dialog ran its own loop for a while: the frame pacing starts afresh rather than rushing to catch up.
    void afterModal() { nextFrame_ = {}; }

    bool pumpEvents(detail::KitState& s) {
        detail::InputSnapshot& in = s.input;
        for (bool& d : in.down) d = false;
        in.wheel = 0;
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            ImGui_ImplSDL2_ProcessEvent(&e);
            switch (e.type) {
            case SDL_QUIT: closed_ = true; break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) closed_ = true;
                break;
            case SDL_KEYDOWN:
                if (e.key.keysym.sym == SDLK_ESCAPE) closed_ = true;
                if (e.key.repeat == 0) {
                    if (e.key.keysym.scancode == SDL_SCANCODE_F1) in.down[keyIndex(Key::F1)] = true;
                    if (e.key.keysym.scancode == SDL_SCANCODE_F2) in.down[keyIndex(Key::F2)] = true;
                    if (e.key.keysym.scancode == SDL_SCANCODE_F3) in.down[keyIndex(Key::F3)] = true;
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (e.button.button == SDL_BUTTON_RIGHT) in.down[keyIndex(Key::MouseR)] = true;
                break;
            case SDL_MOUSEWHEEL: {
                // SDL counts a notch away from the user as +1 unless the device says its direction is flipped.
                const std::int32_t y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
                in.wheel -= y;
                break;
            }
            case SDL_DROPFILE:
                if (e.drop.file != nullptr) {
                    std::error_code ec;
                    std::filesystem::path path(e.drop.file);
                    if (path.is_relative()) path = std::filesystem::absolute(path, ec);
                    s.dropped.push_back(fromUtf8(path.generic_string()));
                    SDL_free(e.drop.file);
                }
                break;
            default: break;
            }
        }
        if (closed_) return false;
        const Uint8* keys = SDL_GetKeyboardState(nullptr);
        in.held[keyIndex(Key::F1)] = keys[SDL_SCANCODE_F1] != 0;
        in.held[keyIndex(Key::F2)] = keys[SDL_SCANCODE_F2] != 0;
        in.held[keyIndex(Key::F3)] = keys[SDL_SCANCODE_F3] != 0;
        int x = 0, y = 0;
        const Uint32 buttons = SDL_GetMouseState(&x, &y);
        in.held[keyIndex(Key::MouseR)] = (buttons & SDL_BUTTON_RMASK) != 0;
        in.cursor = {x, y};
        return true;
    }

    void coverTexts(const detail::KitState& s) {
        for (const String& line : s.printed) font_->add(line);
        for (const GUIPanel* panel : s.panels) addTexts(*panel);
        font_->commit();
    }

    void addTexts(const GUIPanel& panel) {
        font_->add(panel.title);
        for (const GUIEntry& entry : panel.entries) {
            std::visit(
                [this](const auto& w) {
                    using W = std::decay_t<decltype(w)>;
                    if constexpr (std::is_same_v<W, GUIText>) font_->add(w.text);
                    if constexpr (std::is_same_v<W, GUIButton>) font_->add(w.label);
                    if constexpr (std::is_same_v<W, GUICheckBox> || std::is_same_v<W, GUIRadioButton>) {
                        for (const String& label : w.labels) font_->add(label);
                    }
                },
                entry.widget);
        }
    }

    // Filled rectangles and printed lines lie under every panel: ImGui draws its background list first.
    void drawOverlay(const detail::KitState& s) {
        ImDrawList* list = ImGui::GetBackgroundDrawList();
        for (const detail::FilledRect& r : s.rects) {
            list->AddRectFilled(ImVec2(float(r.rect.x), float(r.rect.y)),
                                ImVec2(float(r.rect.x + r.rect.w), float(r.rect.y + r.rect.h)), imColor(r.color));
        }
        // Bottom right, newest line lowest: the corner the three panels leave free.
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        float y = display.y - 4.0f;
        for (auto it = s.printed.rbegin(); it != s.printed.rend() && y > 0.0f; ++it) {
            const std::string text = toUtf8(*it);
            const ImVec2 size = ImGui::CalcTextSize(text.c_str());
            y -= size.y;
            list->AddText(ImVec2(display.x - 4.0f - size.x, y), IM_COL32(0, 0, 0, 255), text.c_str());
        }
    }

    void drawPanel(GUIPanel& panel) {
        const detail::PanelMetrics m = panelMetrics();
        const detail::PanelLayout layout = detail::layoutPanel(panel, m, [this](StringView t) { return textWidth(t); });
        const bool firstTime = placed_.insert(panel.serial).second;
        if (panel.positionSet || firstTime) {
            ImGui::SetNextWindowPos(ImVec2(float(panel.position.x), float(panel.position.y)), ImGuiCond_Always);
        }
        ImGui::SetNextWindowSize(ImVec2(float(layout.width), float(layout.height)), ImGuiCond_Always);
        const std::string name = toUtf8(panel.title) + "###panel" + std::to_string(panel.serial);
        const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                                       ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
                                       ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBringToFrontOnFocus;
        ImGui::Begin(name.c_str(), nullptr, flags);
        const ImVec2 origin = ImGui::GetWindowPos();
        panel.position = {std::int32_t(std::lround(origin.x)), std::int32_t(std::lround(origin.y))};
        panel.positionSet = false;
        for (std::size_t i = 0; i < panel.entries.size(); ++i) {
            ImGui::PushID(int(i));
            drawWidget(panel.entries[i].widget, layout.boxes[i], m, origin);
            ImGui::PopID();
        }
        ImGui::End();
    }

    void drawWidget(GUIWidget& widget, const detail::WidgetBox& box, const detail::PanelMetrics& m, ImVec2 origin) {
        const float x = float(box.x), y = float(box.y);
        const float rowStep = float(m.frameHeight() + m.itemSpacingY);
        if (auto* t = std::get_if<GUIText>(&widget)) {
            ImGui::SetCursorPos(ImVec2(x, y + float(m.framePaddingY)));
            ImGui::TextUnformatted(toUtf8(t->text).c_str());
        } else if (std::get_if<GUIHorizontalLine>(&widget)) {
            ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(origin.x + x, origin.y + y),
                                                      ImVec2(origin.x + x + float(box.w), origin.y + y + float(box.h)),
                                                      ImGui::GetColorU32(ImGuiCol_Separator));
        } else if (auto* b = std::get_if<GUIButton>(&widget)) {
            ImGui::SetCursorPos(ImVec2(x, y));
            ImGui::BeginDisabled(!b->enabled);
            if (ImGui::Button(toUtf8(b->label).c_str(), ImVec2(float(box.w), float(box.h)))) b->pushed = true;
            ImGui::EndDisabled();
        } else if (auto* sl = std::get_if<GUISlider>(&widget)) {
            ImGui::SetCursorPos(ImVec2(x, y));
            ImGui::SetNextItemWidth(float(box.w));
            ImGui::BeginDisabled(!sl->enabled);
            double value = sl->value;
            if (ImGui::SliderScalar("##slider", ImGuiDataType_Double, &value, &sl->minimum, &sl->maximum, "",
                                    ImGuiSliderFlags_NoRoundToFormat | ImGuiSliderFlags_AlwaysClamp)) {
                setSliderValue(*sl, value);
            }
            ImGui::EndDisabled();
        } else if (auto* c = std::get_if<GUICheckBox>(&widget)) {
            ImGui::BeginDisabled(!c->enabled);
            for (std::size_t j = 0; j < c->labels.size() && j < c->checked.size(); ++j) {
                ImGui::SetCursorPos(ImVec2(x, y + float(j) * rowStep));
                bool checked = c->checked[j];
                const std::string label = toUtf8(c->labels[j]) + "##" + std::to_string(j);
                if (ImGui::Checkbox(label.c_str(), &checked)) c->checked[j] = checked;
            }
            ImGui::EndDisabled();
        } else if (auto* r = std::get_if<GUIRadioButton>(&widget)) {
            ImGui::BeginDisabled(!r->enabled);
            for (std::size_t j = 0; j < r->labels.size(); ++j) {
                ImGui::SetCursorPos(ImVec2(x, y + float(j) * rowStep));
                const std::string label = toUtf8(r->labels[j]) + "##" + std::to_string(j);
                if (ImGui::RadioButton(label.c_str(), r->selected == std::int32_t(j))) r->selected = std::int32_t(j);
            }
            ImGui::EndDisabled();
        }
    }

    // With working vertical sync the swap itself waits for the display; where it does not (a virtual display,
    // software OpenGL) this sleep keeps an idle window at the display rate instead of spinning a core.
    void pace() {
        const auto period = std::chrono::nanoseconds(1'000'000'000LL / refreshRate_);
        const auto slack = gl_.vsync ? std::chrono::milliseconds(2) : std::chrono::milliseconds(0);
        const auto now = Clock::now();
        if (nextFrame_ == Clock::time_point{} || now > nextFrame_ + period) {
            nextFrame_ = now;
            return;
        }
        nextFrame_ += period;
        if (now < nextFrame_ - slack) std::this_thread::sleep_until(nextFrame_ - slack);
    }

    const GLWindow gl_;
    int refreshRate_ = 60;
    bool shown_ = false;
    bool imguiDeviceReady_ = false;
    bool closed_ = false;
    bool exposed_ = false;
    struct {
        Color32 background{0, 0, 0, 255};
        Camera3D camera;
        bool lines = false, imgui = false;
    } last_;
    Clock::time_point nextFrame_{};
    std::unordered_set<std::uint64_t> placed_;
    std::unique_ptr<PanelFont> font_;
    std::unique_ptr<LineRenderer> lines_;
};


void createImGuiContext() {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    ImGui::StyleColorsLight();
    // White panels over the light grey background, with frames that stand out from the panel.
    ImGui::GetStyle().Colors[ImGuiCol_WindowBg] = ImVec4(1.0f, 1.0f, 1.0f, 1.0f);
    ImGui::GetStyle().Colors[ImGuiCol_FrameBg] = ImVec4(0.86f, 0.86f, 0.86f, 1.0f);
}

}  // namespace

std::unique_ptr<detail::Backend> createBackend() {
    createImGuiContext();
    // The font lookup and the first atlas need neither the display nor OpenGL: they run while those start up.
    // Nothing else touches ImGui meanwhile.
    auto font = std::async(std::launch::async, [] { return std::make_unique<PanelFont>(); });
    GLWindow w = openGLWindow();
    std::unique_ptr<PanelFont> panelFont = font.get();
    if (w.window == nullptr) {
        panelFont.reset();
        ImGui::DestroyContext();
        return nullptr;
    }
    return std::make_unique<RealBackend>(w, std::move(panelFont));
}

}  // namespace s3d::real
