#pragma once
// Text fields of the forms upper-case what is typed (ASCII letters), keeping the cursor.
class QLineEdit;

void MakeUpperCaseInput(QLineEdit* edit);
