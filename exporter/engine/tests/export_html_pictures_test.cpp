// Pictures of an HTML export: made by an independent library (Pillow), written beside the page
// by our codec, read back by Pillow, and the page shown by headless Chromium.
#include <gtest/gtest.h>

#include <filesystem>

#include "ExportHTML.h"
#include "MarkupPeers.h"
#include "TestSupport.h"

using namespace testsupport;
using namespace markuppeers;

namespace {

// Writes a picture with Pillow: `look` is "FORMAT WIDTH HEIGHT R G B".
std::string PillowPicture(const std::string& path, const std::string& look) {
  // Runs Pillow in a child Python process. The look string is split into format, width, height and
  // an RGB fill, and a white ellipse inset by 2 pixels is drawn on that fill. The file is saved in
  // the named format. A failed run is recorded as a non-fatal expectation, and the file is read
  // back either way.
  const RunResult r = RunPeer(std::string(VX_SYSTEM_PYTHON) +
                          " -c \"import sys;from PIL import Image,ImageDraw;f,w,h,r,g,b=sys.argv[2].split();"
                          "im=Image.new('RGB',(int(w),int(h)),(int(r),int(g),int(b)));"
                          "ImageDraw.Draw(im).ellipse((2,2,int(w)-3,int(h)-3),fill=(255,255,255));"
                          "im.save(sys.argv[1],f)\" " +
                          Quote(path) + " " + Quote(look));
  EXPECT_EQ(r.rc, 0) << r.out;
  return ReadFile(path);
}

// Pillow's reading of a picture file: "FORMAT WxH".
std::string PillowReads(const std::string& path) {
  const RunResult r = RunPeer(std::string(VX_SYSTEM_PYTHON) +
                          " -c \"import sys;from PIL import Image;im=Image.open(sys.argv[1]);im.load();"
                          "print(im.format, '%dx%d' % im.size)\" " + Quote(path));
  // On success the result is Pillow's format name and size followed by a newline, for example "PNG
  // 40x30\n". A failed read returns "error: " plus the output, so a comparison fails and shows the
  // message.
  return r.rc == 0 ? r.out : "error: " + r.out;
}

class HtmlPictures : public ::testing::Test {
 protected:
  // Each test sets code page 1252 before any exporter runs.
  void SetUp() override { codepage::SetAnsiCodePage(1252); }
  // Holds the test's input pictures and output pages. `dir / "name"` builds a path inside it.
  ScratchDir dir;
};

}  // namespace

TEST_F(HtmlPictures, BlobPicturesAreConvertedBesideThePage) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"NAME", TFieldType::ftString, 20});
  ds.FieldDefs.Add({"PIC", TFieldType::ftBlob, 0});
  const std::string jpeg = PillowPicture(dir / "in.jpg", "JPEG 40 30 200 30 30");
  const std::string gif = PillowPicture(dir / "in.gif", "GIF 24 24 30 30 200");
  const std::string bmp = PillowPicture(dir / "in.bmp", "BMP 17 9 30 160 30");
  // The fourth blob is a 12 by 12 PNG with 8 bytes placed in front of it. The export still gives
  // "PNG 12x12" for file 4, so the exporter finds the picture behind those bytes.
  std::string ole = std::string("\x01\x00\x00\x01\x00\x00\x00\x00", 8) + PillowPicture(dir / "in.png", "PNG 12 12 9 9 9");
  // A PNG whose header claims 60000 x 60000 pixels (with a right checksum): refused before
  // its pixels are allocated.
  const RunResult made = RunPeer(std::string(VX_SYSTEM_PYTHON) +
                                 " -c \"import struct,zlib,sys;h=b'IHDR'+struct.pack('>IIBBBBB',60000,60000,8,2,0,0,0);"
                                 "d=zlib.compress(b'\\0'*1000);c=lambda t:struct.pack('>I',len(t)-4)+t+struct.pack('>I',zlib.crc32(t));"
                                 "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+c(h)+c(b'IDAT'+d)+c(b'IEND'))\" " +
                                 Quote(dir / "bomb.png"));
  ASSERT_EQ(made.rc, 0) << made.out;
  const std::string bomb = ReadFile(dir / "bomb.png");
  // This is the first third of the JPEG's bytes: it starts as a JPEG but stops early. The page
  // reports it with the "[picture skipped: JPEG: " note.
  const std::string truncated = jpeg.substr(0, jpeg.size() / 3);
  struct Row {
    std::string name, data;
  };
  // Row order matters here. The sizes read back below (40x30, 24x24, 17x9, 12x12) show that files
  // 000001 to 000004 are the jpeg, gif, bitmap and ole png rows, in that order.
  const std::vector<Row> rows = {{"jpeg", jpeg},        {"gif", gif},       {"bitmap", bmp},
                                 {"ole png", ole},      {"bomb", bomb},     {"cut jpeg", truncated},
                                 {"rtf", "{\\rtf1 hello}"}, {"short", "GIF8"}};
  for (const Row& r : rows) ds.AppendRow({TVariant::String(r.name), TVariant::Bytes(r.data)});
  ds.Open();

  TMoxExport2HTML w;
  w.Dataset = &ds;
  w.IncludeImages = true;
  // With tifPNG, every converted picture is written as .png, whatever format its source had.
  w.TargetImageFormat = TTargetImageFormat::tifPNG;
  const std::string path = dir / "my page.htm";
  w.ExportToFile(path);
  const std::string page = ReadFile(path);
  const std::string folder = dir / "my page_files";
  // Data pictures are numbered in the order their cells are written; names are encoded in src.
  EXPECT_NE(page.find("<TD WIDTH=88 ALIGN=\"CENTER\"><img src=\"my%20page_files/dbtexp000001.png\" width=\"40\" "
                      "height=\"30\"></TD>"),
            std::string::npos)
      << page;
  // Each size matches what PillowPicture drew for that row, so the conversion keeps the picture's
  // dimensions.
  EXPECT_EQ(PillowReads(folder + "/dbtexp000001.png"), "PNG 40x30\n");
  EXPECT_EQ(PillowReads(folder + "/dbtexp000002.png"), "PNG 24x24\n");
  EXPECT_EQ(PillowReads(folder + "/dbtexp000003.png"), "PNG 17x9\n");
  EXPECT_EQ(PillowReads(folder + "/dbtexp000004.png"), "PNG 12x12\n");
  // The bomb and the cut picture are skipped with a note; the rtf and short blobs are no pictures.
  EXPECT_FALSE(std::filesystem::exists(folder + "/dbtexp000005.png"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/dbtexp000006.png"));
  EXPECT_NE(page.find("[picture skipped: picture of 60000 x 60000 pixels is too large]"), std::string::npos);
  EXPECT_NE(page.find("[picture skipped: JPEG: "), std::string::npos);
  // No name numbered 000007 appears anywhere in the page.
  EXPECT_EQ(page.find("dbtexp000007"), std::string::npos);
  // The folder holds exactly four entries, one for each converted picture. The skipped and
  // non-picture rows leave no file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 4);

  // Each target format is read back by Pillow as that format.
  struct Target {
    TTargetImageFormat format;
    std::string file, pillow;
  };
  // Each case runs a fresh export over the same dataset. Files 1, 2 and 3 are the JPEG (40x30),
  // GIF (24x24) and bitmap (17x9) rows. tifUseSource keeps the JPEG as .jpg. With no grid set,
  // tifUseGridSettings also writes .jpg, which is what the last case expects.
  for (const Target& t : {Target{TTargetImageFormat::tifUseSource, "dbtexp000001.jpg", "JPEG 40x30\n"},
                          Target{TTargetImageFormat::tifJPEG, "dbtexp000002.jpg", "JPEG 24x24\n"},
                          Target{TTargetImageFormat::tifGIF, "dbtexp000001.gif", "GIF 40x30\n"},
                          Target{TTargetImageFormat::tifBitmap, "dbtexp000002.bmp", "BMP 24x24\n"},
                          Target{TTargetImageFormat::tifIcon, "dbtexp000003.ico", "ICO 17x9\n"},
                          Target{TTargetImageFormat::tifUseGridSettings, "dbtexp000003.jpg", "JPEG 17x9\n"}}) {
    TMoxExport2HTML x;
    x.Dataset = &ds;
    x.IncludeImages = true;
    x.TargetImageFormat = t.format;
    // Each format gets its own subfolder, named "t" plus the enum's integer value, so the pages do
    // not overwrite one another.
    const std::string sub = dir / ("t" + std::to_string(static_cast<int>(t.format)));
    std::filesystem::create_directory(sub);
    x.ExportToFile(sub + "/p.htm");
    // The picture folder takes the page's name with "_files" added, so p.htm gets p_files.
    EXPECT_EQ(PillowReads(sub + "/p_files/" + t.file), t.pillow) << t.file;
  }
  // A metafile: Pillow recognises the enhanced metafile (it cannot draw one here) and the
  // page gives its size.
  TMoxExport2HTML m;
  m.Dataset = &ds;
  m.IncludeImages = true;
  m.TargetImageFormat = TTargetImageFormat::tifMetafile;
  const std::string meta = dir / "meta";
  std::filesystem::create_directory(meta);
  m.ExportToFile(meta + "/p.htm");
  EXPECT_NE(ReadFile(meta + "/p.htm").find("<img src=\"p_files/dbtexp000001.emf\" width=\"40\" height=\"30\">"),
            std::string::npos);
  const RunResult emf = RunPeer(std::string(VX_SYSTEM_PYTHON) +
                                " -c \"import sys;from PIL import Image;print(Image.open(sys.argv[1]).format)\" " +
                                Quote(meta + "/p_files/dbtexp000001.emf"));
  // Pillow names this .emf file's format WMF. Only the format name is compared here.
  EXPECT_EQ(emf.out, "WMF\n");
}

TEST_F(HtmlPictures, GridPicturesAndChromiumShowsThePage) {
  TMemDataSet ds;
  ds.FieldDefs.Add({"NAME", TFieldType::ftString, 20});
  ds.FieldDefs.Add({"OK", TFieldType::ftBoolean, 0});
  // Pictures come from an ftGraphic field this time. The third row leaves it as an empty TVariant,
  // so that row has no picture.
  ds.FieldDefs.Add({"PIC", TFieldType::ftGraphic, 0});
  const std::string red = PillowPicture(dir / "red.png", "PNG 60 40 220 20 20");
  const std::string blue = PillowPicture(dir / "blue.jpg", "JPEG 60 40 20 20 220");
  ds.AppendRow({TVariant::String("Red circle"), TVariant::Boolean(true), TVariant::Bytes(red)});
  ds.AppendRow({TVariant::String("Blue circle"), TVariant::Boolean(false), TVariant::Bytes(blue)});
  ds.AppendRow({TVariant::String("<none>"), TVariant::Boolean(true), TVariant()});
  ds.Open();
  const std::string tick = PillowPicture(dir / "tick.png", "PNG 13 13 0 128 0");
  const std::string cross = PillowPicture(dir / "cross.png", "PNG 13 13 200 0 0");

  // A grid that shows booleans as its standard icons and colours the names.
  class PictureGrid : public FakeGrid {
   public:
    using FakeGrid::FakeGrid;
    std::shared_ptr<TPicture> yes, no;
    // Keeps the base grid's cell settings, then for the OK column chooses image index 6 with the
    // tick picture when the field is true, and 7 with the cross when it is false. The exporter
    // writes these pictures as the DBG_TRUE and DBG_FALSE files checked below.
    void AdjustCellParams(const TColumn& column, TDBGridCellParams& p, int col, int row) override {
      FakeGrid::AdjustCellParams(column, p, col, row);
      if (column.FieldName == "OK") {
        const bool v = column.Field->AsBoolean();
        p.ImageIndex = v ? 6 : 7;
        p.Bitmap = v ? yes : no;
      }
    }
  } grid(ds);
  // The tick and cross are 13 by 13 PNGs. That size reappears as width="13" height="13" in the img
  // tags.
  grid.yes = std::make_shared<TPicture>(TPicture{"PNG", tick});
  grid.no = std::make_shared<TPicture>(TPicture{"PNG", cross});
  grid.columns[0].Font = {"DejaVu Sans", 14, 0xC00000, true, false, false, false};
  grid.columns[0].Width = 160;
  grid.columns[2].Width = 80;

  // Output goes to the test output folder rather than the scratch directory, so the screenshot
  // survives the run. The folder is emptied first so that files from an earlier run cannot satisfy
  // the checks.
  const std::string out_dir = std::string(VX_TEST_OUTPUT_DIR) + "/html_pictures";
  std::filesystem::remove_all(out_dir);
  std::filesystem::create_directories(out_dir);
  const std::string path = out_dir + "/pictures.htm";
  TMoxExport2HTML w;
  w.SetDBGrid(&grid);
  w.IncludeImages = true;
  // With grid settings, the red PNG stays .png and the blue JPEG stays .jpg, as the img tags below
  // expect.
  w.TargetImageFormat = TTargetImageFormat::tifUseGridSettings;
  // 0xFFFF99 splits into red 255, green 255, blue 153. The screenshot check looks for exactly that
  // colour.
  w.AlternateRowColor = 0xFFFF99;
  w.Title = "Pictures";
  // Each mapping is "FIELD=Title". These three give the columns their header text.
  w.SetMappings({"NAME=Name", "OK=Done", "PIC=Picture"});
  w.ExportToFile(path);
  const std::string page = ReadFile(path);
  // Standard icons are written once and named after the icon; data pictures are numbered.
  EXPECT_NE(page.find("<img src=\"pictures_files/dbtexpDBG_TRUE.png\" width=\"13\" height=\"13\">"), std::string::npos);
  EXPECT_NE(page.find("<img src=\"pictures_files/dbtexpDBG_FALSE.png\" width=\"13\" height=\"13\">"), std::string::npos);
  EXPECT_NE(page.find("<img src=\"pictures_files/dbtexp000001.png\" width=\"60\" height=\"40\">"), std::string::npos);
  EXPECT_NE(page.find("<img src=\"pictures_files/dbtexp000002.jpg\" width=\"60\" height=\"40\">"), std::string::npos);
  EXPECT_EQ(PillowReads(out_dir + "/pictures_files/dbtexpDBG_TRUE.png"), "PNG 13x13\n");

  // Chromium draws the page; the screenshot stays in the test's output folder.
  const std::string shot = out_dir + "/pictures.png";
  // mkdtemp replaces the XXXXXX with a unique suffix and creates the directory. Chromium uses it
  // as a throwaway profile, which is removed right after the run.
  char profile[] = "/tmp/vx_chromium_XXXXXX";
  ASSERT_NE(::mkdtemp(profile), nullptr);
  const RunResult r = RunPeer("chromium --headless --no-sandbox --disable-gpu --no-first-run "
                          "--disable-background-networking --hide-scrollbars --user-data-dir=" +
                          std::string(profile) + " --window-size=520,260 --screenshot=" + Quote(shot) +
                          " " + Quote("file://" + path));
  std::filesystem::remove_all(profile);
  // Chromium's output is shown only when no screenshot was written.
  ASSERT_TRUE(std::filesystem::exists(shot)) << r.out;
  // The screenshot holds the pictures' colours where the grid showed them: red and blue
  // circles, the green tick, the alternate row colour.
  const RunResult colours = RunPeer(std::string(VX_SYSTEM_PYTHON) +
                                " -c \"import sys;from PIL import Image;im=Image.open(sys.argv[1]).convert('RGB');"
                                "c=set(im.getdata());"
                                "near=lambda t:any(all(abs(a-b)<40 for a,b in zip(p,t)) for p in c);"
                                "print(near((220,20,20)),near((20,20,220)),near((0,128,0)),near((255,255,153)))\" " +
                                Quote(shot));
  // near() is true when some pixel in the screenshot has every channel within 40 of the target.
  // The tolerance lets colours shifted by JPEG coding or by drawing still match. The four targets
  // are the red fill, the blue fill, the green tick and the alternate row colour.
  EXPECT_EQ(colours.out, "True True True True\n");
}
