Function F(ByVal n, ByRef m)
    Select Case n
    Case 1, 2: F = "a"
    Case Else
        F = F(n - 1, m) & Mid("xyz", 2, 1)
    End Select
End Function
Sub S()
    On Error Resume Next
    x = 1 / 0
    If Err.Number <> 0 Then Err.Clear
    Exit Sub
End Sub
Const C = &H10&, D = "q""q"
While x < 3: x = x + 1: Wend
For Each v In Array(1, "2", 3.5e2, True, Nothing, Null, Empty)
Next
Call S()
S
r = F(5, x) : r = Not r Or 1 And 2 Xor 3 Eqv 4 Imp 5 Mod 6 \ 7 ^ -2 <= 1 >= 2 <> 3 & _
    "continued"
Do : Loop Until True
