#include "desktop/HtmlView.h"
#include <QCoreApplication>
#include <QLabel>
#include <QLibrary>
#include <QTimer>
#include <QVBoxLayout>

namespace desktop {

namespace {

HtmlViewSetup g_setup; // set before the application object exists

QString modulePath()
{
    if (!g_setup.modulePath.isEmpty()) return g_setup.modulePath;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/kavelin-htmlview.so");
}

// The factory of the engine module, loaded once; null with the reason when it cannot be loaded.
HtmlEngineFactory engineFactory(QString* problem)
{
    static QLibrary* module = nullptr;
    static HtmlEngineFactory factory = nullptr;
    static QString failure;
    if (!module) {
        module = new QLibrary(modulePath());
        if (module->load())
            factory = reinterpret_cast<HtmlEngineFactory>(module->resolve(HtmlEngineFactoryName));
        if (!factory) failure = module->errorString();
    }
    if (!factory && problem) *problem = failure;
    return factory;
}

} // namespace

HtmlView::HtmlView(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    HtmlEngineEvents events;
    events.cancelLoad = [this](const QUrl& url) { return cancelLoad && cancelLoad(url); };
    events.followedAway = [this](const QUrl& url) { emit followedAway(url); };
    events.error = [this](int code, const QString& message) { emit error(code, message); };
    events.loaded = [this](const QUrl& url) { emit loaded(url); };
    if (HtmlEngineFactory factory = engineFactory(&m_engineProblem)) m_engine.reset(factory(this, events));

    if (m_engine) {
        layout->addWidget(m_engine->widget());
        setFocusProxy(m_engine->widget());
    } else {
        // A program installed without its engine module still shows the window, and says why it is empty.
        layout->addWidget(new QLabel(this));
    }
}

HtmlView::~HtmlView() = default;

void HtmlView::loadURL(const QUrl& url)
{
    if (m_engine) {
        m_engine->load(url);
        return;
    }
    // Told from the event loop, like a load that failed in the engine.
    QTimer::singleShot(0, this, [this] { emit error(-1, m_engineProblem); });
}

QUrl HtmlView::url() const
{
    return m_engine ? m_engine->url() : QUrl();
}

void HtmlView::cut()
{
    if (m_engine) m_engine->edit(HtmlEngine::Edit::Cut);
}

void HtmlView::copy()
{
    if (m_engine) m_engine->edit(HtmlEngine::Edit::Copy);
}

void HtmlView::paste()
{
    if (m_engine) m_engine->edit(HtmlEngine::Edit::Paste);
}

void HtmlView::clear()
{
    if (m_engine) m_engine->edit(HtmlEngine::Edit::Clear);
}

void HtmlView::selectAll()
{
    if (m_engine) m_engine->edit(HtmlEngine::Edit::SelectAll);
}

} // namespace desktop

#include <unistd.h>

namespace desktop {

void prepareHtmlView(const HtmlViewSetup& setup)
{
    g_setup = setup;
    // The engine's own sandbox cannot run as root, and the engine then ends the whole program at once.
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

} // namespace desktop
