// CSV shot log, edit decision list and Final Cut XML. Other programs read
// these, so their text is fixed to the character.
#include "library/export/clip_export.h"

#include <QString>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <cstdio>

namespace ox::ClipExport {

namespace {

QString q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string u(const QString& s) { return s.toStdString(); }

// ---- CSV ----

std::string csvCell(const std::string& cell) {
  // A carriage return is quoted too: a bare CR or CRLF inside a cell would
  // end the row for every CSV reader.
  if (cell.find_first_of(",\"\n\r") == std::string::npos) return cell;
  std::string out = "\"";
  for (char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// ---- EDL ----

// Line breaks and other control characters in a name or comment would start
// new event lines; they become spaces.
QString withoutControls(QString s) {
  for (QChar& c : s) {
    char16_t v = c.unicode();
    if (v < 0x20 || v == 0x7F || (v >= 0x80 && v <= 0x9F) || v == 0x2028 || v == 0x2029) c = u' ';
  }
  return s;
}

QString firstCharacters(const QString& s, int count, int* taken) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
  int n = 0;
  qsizetype end = 0;
  while (n < count) {
    qsizetype next = finder.toNextBoundary();
    if (next < 0) break;
    end = next;
    ++n;
  }
  *taken = n;
  return s.left(end);
}

QString reelName(const std::string& name) {
  QString s = withoutControls(q(sanitizedName(name)));
  s.remove(u' ');
  s = s.toUpper();
  int count = 0;
  QString reel = firstCharacters(s, 8, &count);
  return reel + QString(8 - count, u' ');
}

std::string lastPathComponent(const QUrl& url) {
  QString path = url.path(QUrl::FullyDecoded);
  while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
  return path.mid(path.lastIndexOf(u'/') + 1).toStdString();
}

// The plain file system path of a file URL (not percent-encoded).
std::string plainPath(const QUrl& url) {
  return (url.isLocalFile() ? url.toLocalFile() : url.toString()).toStdString();
}

// ---- XML ----

// Escapes text for element content and attribute values. Characters XML 1.0
// does not allow are dropped so the document always parses.
std::string xmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
    // U+FFFE and U+FFFF are EF BF BE / EF BF BF in UTF-8.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) == 0xBE || static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
      i += 2;
      continue;
    }
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += static_cast<char>(c); break;
    }
  }
  // Invalid UTF-8 (a file name from a foreign disk) would make the document unreadable.
  return u(q(out));
}

const char* const kRate = "<rate><timebase>25</timebase><ntsc>FALSE</ntsc></rate>";

std::string fileID(const Take& take) {
  return "file-" + take.clip.id.toString();
}

std::string fileURLText(const QUrl& url) { return url.toEncoded().toStdString(); }

}  // namespace

std::string csv(const std::vector<Take>& takes) {
  std::string out = "Clip,Camera,Episode,Scene,Shot,Take,Rating,Comment,TC In,Duration,IN/OUT,Frames Lost,File\n";
  for (const Take& t : takes) {
    const Clip& c = t.clip;
    std::string inOut;
    for (const Range& r : t.ranges) {
      if (!inOut.empty()) inOut += ' ';
      inOut += timecode(r.inFrame) + "-" + timecode(r.outFrame);
    }
    const std::string cells[] = {
        c.name,
        c.cameraLetter,
        c.episode,
        c.scene,
        c.shot,
        c.take,
        c.rating >= 1 ? std::to_string(c.rating) : std::string(),
        c.comment,
        c.timecodeIn,
        timecode(t.durationFrames),
        inOut,
        c.droppedFrames ? std::to_string(*c.droppedFrames) : std::string(),
        t.mediaURL ? plainPath(*t.mediaURL) : std::string(),
    };
    bool first = true;
    for (const auto& cell : cells) {
      if (!first) out += ',';
      first = false;
      out += csvCell(cell);
    }
    out += '\n';
  }
  return out;
}

std::string edl(const std::vector<Take>& takes, const std::string& title) {
  std::string out = "TITLE: " + u(withoutControls(q(sanitizedName(title))).toUpper()) + "\n";
  out += "FCM: NON-DROP FRAME\n\n";
  int64_t event = 1;
  int64_t record = 90000;
  for (const Take& t : takes) {
    const std::string reel = u(reelName(t.clip.name));
    const char* track = t.hasAudio ? "AA/V" : "V   ";
    for (const Range& r : t.ranges) {
      const int64_t length = r.outFrame - r.inFrame;
      char number[32];
      std::snprintf(number, sizeof number, "%03lld", static_cast<long long>(event));
      out += std::string(number) + "  " + reel + " " + track + "  C        " + timecode(r.inFrame) + " " +
             timecode(r.outFrame) + " " + timecode(record) + " " + timecode(record + length) + "\n";
      out += "* FROM CLIP NAME: " + u(withoutControls(q(t.clip.name))) + "\n";
      if (t.mediaURL) out += "* SOURCE FILE: " + u(withoutControls(q(lastPathComponent(*t.mediaURL)))) + "\n";
      if (!t.clip.comment.empty()) out += "* COMMENT: " + u(withoutControls(q(t.clip.comment))) + "\n";
      out += "\n";
      record += length;
      ++event;
    }
  }
  // The header and every event end in an empty line; the lines are joined,
  // so the text ends in exactly one line feed after its last non-empty line.
  out.pop_back();
  return out;
}

std::string xml(const std::vector<Take>& takes, const std::string& title) {
  std::string video;
  std::string audio;
  int64_t item = 1;
  int64_t position = 0;
  for (const Take& t : takes) {
    const std::string name = xmlText(t.clip.name);
    const std::string id = fileID(t);
    const std::string duration = std::to_string(t.durationFrames);
    bool firstRange = true;
    for (const Range& r : t.ranges) {
      const int64_t length = r.outFrame - r.inFrame;
      const std::string body = "<name>" + name + "</name><duration>" + duration + "</duration>" + kRate +
                               "<start>" + std::to_string(position) + "</start><end>" +
                               std::to_string(position + length) + "</end><in>" + std::to_string(r.inFrame) +
                               "</in><out>" + std::to_string(r.outFrame) + "</out>";
      std::string file;
      if (firstRange) {
        file = "<file id=\"" + id + "\"><name>" + name + "</name><pathurl>" +
               (t.mediaURL ? xmlText(fileURLText(*t.mediaURL)) : std::string()) + "</pathurl>" + kRate +
               "<duration>" + duration + "</duration><media><video/>" +
               (t.hasAudio ? "<audio><channelcount>2</channelcount></audio>" : "") + "</media></file>";
      } else {
        file = "<file id=\"" + id + "\"/>";
      }
      video += "<clipitem id=\"v" + std::to_string(item) + "\">" + body + file;
      if (!t.clip.comment.empty())
        video += "<comments><mastercomment1>" + xmlText(t.clip.comment) + "</mastercomment1></comments>";
      video += "</clipitem>";
      if (t.hasAudio) {
        audio += "<clipitem id=\"a" + std::to_string(item) + "\">" + body + "<file id=\"" + id +
                 "\"/><sourcetrack><mediatype>audio</mediatype><trackindex>1</trackindex></sourcetrack></clipitem>";
      }
      position += length;
      ++item;
      firstRange = false;
    }
  }
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"5\">\n";
  out += "<sequence id=\"sequence-1\"><name>" + xmlText(title) + " Selects</name><duration>" +
         std::to_string(position) + "</duration>" + kRate + "\n";
  out += std::string("<media><video><format><samplecharacteristics>") + kRate +
         "<width>1920</width><height>1080</height></samplecharacteristics></format><track>" + video +
         "</track></video>\n";
  out += "<audio><track>" + audio + "</track></audio></media>\n";
  out += "</sequence>\n</xmeml>\n";
  return out;
}

}  // namespace ox::ClipExport
