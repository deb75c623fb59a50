// The frei0r module as the video editors use it: Kdenlive's effect description read the way
// Kdenlive reads it and rendered by melt with Kdenlive's defaults and a keyframe, MLT's parallel
// rendering against its sequential rendering, and Shotcut's filter files loaded by Debian's
// Shotcut itself.
//
// Kdenlive keeps a parameter's `default` as the MLT property value, unchanged, and shows a slider
// at value * `factor` between `min` and `max`. MLT's frei0r filter hands a double property to the
// module as it is, so a slider's default must be the module's 0 to 1 position.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "frei0r/tools/ModuleLoader.h"
#include "host/loader/PluginLibrary.h"

namespace {

namespace fs = std::filesystem;

const std::string kDir = std::string(QFX_TEST_OUTPUT_DIR) + "/frei0r_editors";

// The sanitizer build's module needs the sanitizer's runtime, which Debian's melt and Shotcut do
// not load (and melt hangs with it preloaded): those tests are left to the ordinary build.
bool SanitizerBuild() { return !std::string(QFX_HOST_PRELOAD).empty(); }

int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Folder(const std::string& name) {
  const std::string d = kDir + "/" + name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// One <parameter> of a Kdenlive effect description: its attributes and child elements' text.
struct KdenliveParam {
  std::map<std::string, std::string> attr;
  std::map<std::string, std::string> child;
};

std::vector<KdenliveParam> ReadKdenlive(const std::string& xml) {
  std::vector<KdenliveParam> params;
  const std::regex element("<parameter ([^>]*)>([\\s\\S]*?)</parameter>");
  const std::regex attribute("([a-z]+)=\"([^\"]*)\"");
  const std::regex childElement("<([a-z]+)>([^<]*)</\\1>");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), element); it != std::sregex_iterator(); ++it) {
    KdenliveParam p;
    const std::string attrs = (*it)[1], body = (*it)[2];
    for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attribute); a != std::sregex_iterator(); ++a)
      p.attr[(*a)[1]] = (*a)[2];
    for (auto c = std::sregex_iterator(body.begin(), body.end(), childElement); c != std::sregex_iterator(); ++c)
      p.child[(*c)[1]] = (*c)[2];
    params.push_back(p);
  }
  return params;
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string item; std::getline(in, item, sep);) out.push_back(item);
  return out;
}

struct PluginParams {
  std::vector<fxhost::ParameterInfo> list;
  PluginParams() {
    fxhost::PluginLibrary lib;
    std::string err;
    EXPECT_TRUE(lib.Load(QFX_PLUGIN_PATH, &err) && lib.Initialise(&err) && lib.ReadParameters(&list, &err)) << err;
  }
};

// Kdenlive's reading of the description, against the module and the plug-in: every slider is
// animated, shows the effect's own range and default, and its MLT default gives the module's
// default; every option list is the plug-in's, with the module's default.
TEST(Frei0rKdenlive, DescriptionReadAsKdenliveReadsIt) {
  const std::string xml = ReadFile(QFX_KDENLIVE_XML);
  ASSERT_NE(xml.find("<effect tag=\"frei0r.quarn_tileshear\" id=\"frei0r.quarn_tileshear\">"), std::string::npos);
  const std::vector<KdenliveParam> described = ReadKdenlive(xml);
  const PluginParams plugin;
  f0r::Module m;
  ASSERT_TRUE(f0r::Load(QFX_FREI0R_MODULE_PATH, &m));
  ASSERT_EQ(m.init(), 1);
  f0r::PluginInfo info{};
  m.pluginInfo(&info);
  ASSERT_EQ(described.size(), static_cast<size_t>(info.num_params));
  ASSERT_EQ(plugin.list.size(), described.size());
  f0r::Instance defaults = m.construct(16, 16);
  f0r::Instance probe = m.construct(16, 16);
  ASSERT_NE(defaults, nullptr);
  ASSERT_NE(probe, nullptr);
  for (int i = 0; i < info.num_params; ++i) {
    const KdenliveParam& d = described[static_cast<size_t>(i)];
    const fxhost::ParameterInfo& p = plugin.list[static_cast<size_t>(i)];
    f0r::ParamInfo pi{};
    m.paramInfo(&pi, i);
    SCOPED_TRACE(pi.name);
    EXPECT_EQ(d.attr.at("name"), pi.name);
    EXPECT_FALSE(d.child.count("name") == 0 || d.child.at("name").empty());
    if (pi.type == f0r::kParamString) {
      EXPECT_EQ(d.attr.at("type"), "list");
      std::string options;
      for (const auto& o : p.options) options += (options.empty() ? "" : ";") + o.name;
      EXPECT_EQ(d.attr.at("paramlist"), options);
      EXPECT_EQ(Split(d.child.at("paramlistdisplay"), ',').size(), p.options.size());
      const char* label = nullptr;
      m.getParam(defaults, &label, i);
      EXPECT_EQ(d.attr.at("default"), label);
      continue;
    }
    EXPECT_EQ(d.attr.at("type"), "animated") << "a slider that cannot take keyframes";
    const double min = std::stod(d.attr.at("min")), max = std::stod(d.attr.at("max"));
    const double factor = std::stod(d.attr.at("factor"));
    // What Kdenlive shows: the MLT value times the factor, between min and max.
    EXPECT_DOUBLE_EQ(min, p.min) << "the slider's range is not the effect's";
    EXPECT_NEAR(max, p.max, 1e-6) << "the slider's range is not the effect's";
    EXPECT_NEAR(0.0 * factor, min, 1e-9) << "position 0 is not shown at the slider's start";
    EXPECT_NEAR(1.0 * factor, max, 1e-6) << "position 1 is not shown at the slider's end";
    const double mltDefault = std::stod(d.attr.at("default"));
    EXPECT_NEAR(mltDefault * factor, p.defaultValue, 5e-6) << "Kdenlive shows another default";
    // What MLT hands the module for that property: the module must end at its own default.
    double position = mltDefault;
    m.setParam(probe, &position, i);
    double got = -1.0, want = -2.0;
    m.getParam(probe, &got, i);
    m.getParam(defaults, &want, i);
    EXPECT_NEAR(got, want, 1e-7) << "Kdenlive's default is not the module's";
  }
  m.destruct(probe);
  m.destruct(defaults);
  m.deinit();
}

// --- melt ---------------------------------------------------------------------------------------

constexpr int kW = 160, kH = 90, kFrames = 24;

class Frei0rMelt : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::create_directories(kDir);
    const std::string in = Folder("input");
    inputOk_ = Shell("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=" + std::to_string(kW) + "x" +
                     std::to_string(kH) + ":rate=30:duration=1 -frames:v " + std::to_string(kFrames) +
                     " -pix_fmt rgba -start_number 0 " + in + "/f_%04d.png") == 0;
    std::ofstream profile(kDir + "/profile");
    profile << "description=small 30p\nwidth=" << kW << "\nheight=" << kH
            << "\nframe_rate_num=30\nframe_rate_den=1\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
               "display_aspect_num=16\ndisplay_aspect_den=9\ncolorspace=709\n";
  }

  // An MLT project of the input frames with the effect's filter carrying `properties`, rendered
  // by melt into `name`/ with `consumerArgs`; false when melt fails or writes too few frames.
  static bool RenderProject(const std::string& name, const std::map<std::string, std::string>& properties,
                            const std::string& consumerArgs = "real_time=0") {
    const std::string out = Folder(name);
    std::ofstream mlt(kDir + "/" + name + ".mlt");
    mlt << "<?xml version=\"1.0\"?>\n<mlt>\n  <producer id=\"clip\" in=\"0\" out=\"" << kFrames - 1 << "\">\n"
        << "    <property name=\"resource\">" << kDir << "/input/f_%04d.png</property>\n"
        << "    <property name=\"mlt_service\">pixbuf</property>\n"
        << "    <filter id=\"effect\">\n      <property name=\"mlt_service\">frei0r.quarn_tileshear</property>\n";
    for (const auto& [key, value] : properties)
      mlt << "      <property name=\"" << key << "\">" << value << "</property>\n";
    mlt << "    </filter>\n  </producer>\n</mlt>\n";
    mlt.close();
    const int rc = Shell(std::string("FREI0R_PATH=") + QFX_FREI0R_DIR + " melt -silent -profile " + kDir + "/profile " +
                         kDir + "/" + name + ".mlt -consumer avformat:" + out +
                         "/f_%04d.png vcodec=png pix_fmt=rgba mlt_image_format=rgba start_number=0 " + consumerArgs +
                         " > " + kDir + "/" + name + ".log 2>&1");
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(out)) n += e.path().extension() == ".png";
    EXPECT_EQ(n, static_cast<size_t>(kFrames)) << "see " << kDir << "/" << name << ".log";
    return rc == 0 && n == static_cast<size_t>(kFrames);
  }

  // Per frame, the number of bytes that differ between two renders (fxcompare's report).
  static std::vector<long> Differences(const std::string& a, const std::string& b) {
    const std::string report = kDir + "/" + a + "-" + b + ".txt";
    Shell(std::string(QFX_FXCOMPARE_PATH) + " --tolerance 0 " + kDir + "/" + a + " " + kDir + "/" + b + " > " + report +
          " 2>&1");
    std::vector<long> differing;
    const std::regex line("differing values ([0-9]+) of");
    const std::string text = ReadFile(report);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
      differing.push_back(std::stol((*it)[1]));
    EXPECT_EQ(differing.size(), static_cast<size_t>(kFrames)) << "see " << report;
    return differing;
  }

  static long Sum(const std::vector<long>& v) {
    long s = 0;
    for (long x : v) s += x;
    return s;
  }

  static bool inputOk_;
};
bool Frei0rMelt::inputOk_ = false;

// Kdenlive writes each parameter's `default` into the project as it stands; melt's frames must be
// the module's own defaults, and a keyframed Density must move between its keys.
TEST_F(Frei0rMelt, KdenliveDefaultsAndKeyframes) {
  if (SanitizerBuild()) GTEST_SKIP() << "melt does not load the sanitizer build's module";
  ASSERT_TRUE(inputOk_);
  std::map<std::string, std::string> kdenlive;
  for (const KdenliveParam& p : ReadKdenlive(ReadFile(QFX_KDENLIVE_XML)))
    kdenlive[p.attr.at("name")] = p.attr.at("default");
  ASSERT_EQ(kdenlive.size(), 24u);
  ASSERT_TRUE(RenderProject("module_defaults", {}));
  ASSERT_TRUE(RenderProject("kdenlive_defaults", kdenlive));
  EXPECT_EQ(Sum(Differences("module_defaults", "kdenlive_defaults")), 0) << "Kdenlive's defaults are not the module's";

  // Keys at frames 0 and 20 (Kdenlive writes keyframes by time), against a constant first value.
  std::map<std::string, std::string> keyed = kdenlive, constant = kdenlive;
  keyed["Density"] = "00:00:00.000=0.05;00:00:00.667=0.95";
  constant["Density"] = "0.05";
  ASSERT_TRUE(RenderProject("density_keyed", keyed));
  ASSERT_TRUE(RenderProject("density_constant", constant));
  const std::vector<long> d = Differences("density_constant", "density_keyed");
  ASSERT_EQ(d.size(), static_cast<size_t>(kFrames));
  EXPECT_EQ(d[0], 0) << "the first key is not the constant value";
  int moved = 0;
  for (int k = 5; k < 20; ++k) moved += d[static_cast<size_t>(k)] > 0;
  EXPECT_EQ(moved, 15) << "frames between the keys do not follow the keyframed Density";
}

// Kdenlive's and Shotcut's parallel processing (melt's real_time=-2: two worker threads, one frei0r
// instance each) gives the frames of a sequential render, every time.
TEST_F(Frei0rMelt, ParallelRenderEqualsSequential) {
  if (SanitizerBuild()) GTEST_SKIP() << "melt does not load the sanitizer build's module";
  ASSERT_TRUE(inputOk_);
  const std::map<std::string, std::string> look = {{"Density", "0.8"},
                                                   {"Motion_Mode", "Motion"},
                                                   {"Material", "Sparks"},
                                                   {"Scope", "Person"},
                                                   {"Mask_Source", "Luma Key"}};
  ASSERT_TRUE(RenderProject("sequential", look, "real_time=0"));
  ASSERT_TRUE(RenderProject("parallel_a", look, "real_time=-2"));
  ASSERT_TRUE(RenderProject("parallel_b", look, "real_time=-2"));
  const long sa = Sum(Differences("sequential", "parallel_a"));
  const long ab = Sum(Differences("parallel_a", "parallel_b"));
  EXPECT_EQ(sa, 0) << "bytes differing, parallel against sequential";
  EXPECT_EQ(ab, 0) << "bytes differing, one parallel render against another";
  EXPECT_GT(Sum(Differences("sequential", "input")), 0) << "the effect changed nothing";
}

// --- Shotcut ------------------------------------------------------------------------------------

// Debian's Shotcut reads its filters from ../share/shotcut/qml/filters beside its executable. A
// copy of the executable in a scratch root whose filter folder holds Shotcut's own filters and
// ours, started headless with a private HOME, logs each filter it reads and adds (it adds only
// those whose MLT service exists) before it stops for want of an OpenGL window.
TEST(Frei0rShotcut, ShotcutLoadsTheFilter) {
  if (SanitizerBuild()) GTEST_SKIP() << "Shotcut's MLT does not load the sanitizer build's module";
  if (Shell("command -v shotcut > /dev/null") != 0) FAIL() << "Debian's shotcut is not installed";
  const std::string root = Folder("shotcut/root"), home = Folder("shotcut/home");
  fs::create_directories(root + "/bin");
  fs::create_directories(root + "/share/shotcut/qml/filters");
  fs::copy_file("/usr/bin/shotcut", root + "/bin/shotcut");
  for (const auto& e : fs::directory_iterator("/usr/share/shotcut"))
    if (e.path().filename() != "qml")
      fs::create_directory_symlink(e.path(), root + "/share/shotcut/" + e.path().filename().string());
  for (const auto& e : fs::directory_iterator("/usr/share/shotcut/qml"))
    if (e.path().filename() != "filters")
      fs::create_directory_symlink(e.path(), root + "/share/shotcut/qml/" + e.path().filename().string());
  for (const auto& e : fs::directory_iterator("/usr/share/shotcut/qml/filters"))
    fs::create_directory_symlink(e.path(), root + "/share/shotcut/qml/filters/" + e.path().filename().string());
  fs::create_directory_symlink(QFX_SHOTCUT_FILTER_DIR, root + "/share/shotcut/qml/filters/quarn_tileshear");

  Shell("cd " + home + " && HOME=" + home + " XDG_CONFIG_HOME=" + home + "/.config XDG_DATA_HOME=" + home +
        "/.local/share XDG_CACHE_HOME=" + home + "/.cache XDG_RUNTIME_DIR=" + home +
        " QT_QPA_PLATFORM=offscreen FREI0R_PATH=" + QFX_FREI0R_DIR + " timeout -s KILL 120 " + root +
        "/bin/shotcut > " + kDir + "/shotcut/stdout.txt 2>&1");
  const std::string logPath = home + "/.local/share/Meltytech/Shotcut/shotcut-log.txt";
  const std::string log = ReadFile(logPath);
  ASSERT_FALSE(log.empty()) << "Shotcut wrote no log; see " << kDir << "/shotcut/stdout.txt";
  EXPECT_NE(log.find("reading filter metadata \"quarn_tileshear\" \"meta_frei0r.qml\""), std::string::npos) << logPath;
  EXPECT_NE(log.find("added filter \"Quarn TileShear\""), std::string::npos) << logPath;
  std::stringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("quarn_tileshear/") != std::string::npos ||
        line.find("frei0r.quarn_tileshear") != std::string::npos) {
      EXPECT_EQ(line.find("[Warning"), std::string::npos) << line;
      EXPECT_EQ(line.find("[Critical"), std::string::npos) << line;
    }
  }
}

// The panel, which Shotcut loads only when a user adds the filter to a clip: valid QML (Qt's
// qmllint), only controls Shotcut's own QML module has, the module's parameter names, each
// slider over the effect's range with the module's default, and every slider keyframable.
TEST(Frei0rShotcut, PanelMatchesShotcutAndTheModule) {
  const std::string dir = QFX_SHOTCUT_FILTER_DIR;
  ASSERT_EQ(Shell("qmllint " + dir + "/meta_frei0r.qml " + dir + "/ui_frei0r.qml"), 0);
  const std::string ui = ReadFile(dir + "/ui_frei0r.qml");
  const std::string meta = ReadFile(dir + "/meta_frei0r.qml");
  const std::string controls = ReadFile("/usr/share/shotcut/qml/modules/Shotcut/Controls/qmldir");
  const std::regex used("Shotcut\\.([A-Za-z]+) \\{");
  for (auto it = std::sregex_iterator(ui.begin(), ui.end(), used); it != std::sregex_iterator(); ++it)
    EXPECT_NE(controls.find("\n" + (*it)[1].str() + " "), std::string::npos) << (*it)[1] << " is not a Shotcut control";
  EXPECT_NE(meta.find("mlt_service: \"frei0r.quarn_tileshear\""), std::string::npos);
  EXPECT_NE(meta.find("qml: \"ui_frei0r.qml\""), std::string::npos);

  const PluginParams plugin;
  for (const fxhost::ParameterInfo& p : plugin.list) {
    SCOPED_TRACE(p.name);
    std::string id;  // the panel's property holding the MLT name, e.g. motionSens: 'Motion_Sens'
    std::smatch m;
    ASSERT_TRUE(std::regex_search(ui, m, std::regex("property string ([A-Za-z0-9]+): '" + p.name + "'")))
        << "not in the panel";
    id = m[1];
    if (p.type == fxhost::kTypeOption) {
      std::string options;
      for (const auto& o : p.options) options += std::string(options.empty() ? "" : ", ") + "'" + o.name + "'";
      EXPECT_NE(ui.find("property var " + id + "Options: [" + options + "]"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(std::regex_search(ui, m, std::regex("property double " + id + "Default: ([0-9.]+)")));
    EXPECT_NEAR(std::stod(m[1]) * p.max, p.defaultValue, 5e-6) << "the panel's default";
    ASSERT_TRUE(std::regex_search(
        ui, m, std::regex("id: " + id + "Slider\\s+minimumValue: ([0-9.]+)\\s+maximumValue: ([0-9.]+)")));
    EXPECT_DOUBLE_EQ(std::stod(m[1]), p.min);
    EXPECT_NEAR(std::stod(m[2]), p.max, 1e-6) << "the slider's range is not the effect's";
    EXPECT_NE(meta.find("property: '" + p.name + "'"), std::string::npos) << "not keyframable";
  }
}

}  // namespace
