/*
 * Wraps one SQLite statement from prepare to finalize. Callers check ok() after construction, bind
 * parameters numbered from 1, step, read columns numbered from 0, and call reset() before binding
 * the next row.
 */
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <sqlite3.h>

// A prepared statement freed when it goes out of scope.
class SqlStatement {
public:
    SqlStatement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
    ~SqlStatement() { sqlite3_finalize(s_); }
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;
    bool ok() const { return rc_ == SQLITE_OK; }
    sqlite3_stmt* get() const { return s_; }
    // A text held by the caller must outlive the statement's next step: SQLite does not copy it. A passing one
    // is copied.
    void bind(int i, const QByteArray& text) {
        sqlite3_bind_text(s_, i, text.constData(), int(text.size()), SQLITE_STATIC);
    }
    void bind(int i, QByteArray&& text) {
        sqlite3_bind_text(s_, i, text.constData(), int(text.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, QByteArrayView text) {
        // sqlite3_bind_text() takes a null pointer as SQL NULL, so a view without data is bound as
        // "" to be stored as an empty text.
        sqlite3_bind_text(s_, i, text.data() ? text.data() : "", int(text.size()), SQLITE_STATIC);
    }
    void bind(int i, const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(s_, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bind(int i, int64_t n) { sqlite3_bind_int64(s_, i, n); }
    int step() { return sqlite3_step(s_); }
    void reset() {
        sqlite3_reset(s_);
        // sqlite3_reset() keeps the bound values. Clearing them makes a parameter skipped in the
        // next round NULL rather than the last row's value, which bindVerdict() relies on for a
        // search of 0.
        sqlite3_clear_bindings(s_);
    }
    QByteArray text(int column) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s_, column));
        // The length is asked for after the text, so it counts the UTF-8 bytes. They are copied
        // because SQLite's pointer does not outlive the next step or reset.
        return p ? QByteArray(p, sqlite3_column_bytes(s_, column)) : QByteArray();
    }
    int64_t integer(int column) const { return sqlite3_column_int64(s_, column); }

private:
    sqlite3_stmt* s_ = nullptr;
    int rc_ = SQLITE_ERROR;
};
